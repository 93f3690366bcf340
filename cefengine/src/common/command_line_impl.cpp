/*
 * Implements CefCommandLine as program, wrapper words, ordered switches and plain arguments kept
 * apart, and rebuilds them into one argv through BuildArgv whenever asked. All parsing, from an
 * argv array or from a string split by SplitShellWords, runs through InitFromVector, which resets
 * everything first. Each CefCommandLine mutator does nothing once the line is read-only. A
 * process-wide read-only line sits behind a mutex: SetGlobalCommandLine replaces it along with the
 * raw argv, and GetGlobalCommandLine falls back to parsing /proc/self/cmdline if asked before any
 * set.
 */
#include "src/common/command_line_impl.h"

#include <glib.h>

#include <mutex>

namespace cefengine {
namespace {

// Program, switches in order of first appearance (a repeated switch keeps
// its place and takes the later value), and arguments.
class CommandLineImpl : public CefCommandLine {
public:
    explicit CommandLineImpl(bool read_only = false) : read_only_(read_only) {}

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return read_only_; }
    // The copy is always writable, even when taken from a read-only line such as the global one.
    CefRefPtr<CefCommandLine> Copy() override
    {
        CefRefPtr<CommandLineImpl> c = new CommandLineImpl();
        c->program_ = program_;
        c->switches_ = switches_;
        c->args_ = args_;
        c->wrappers_ = wrappers_;
        return c.get();
    }
    void InitFromArgv(int argc, const char* const* argv) override
    {
        if (read_only_)
            return;
        std::vector<std::string> v;
        // A null argv ends the loop at once and leaves an empty line; a null entry becomes an
        // empty word.
        for (int i = 0; i < argc && argv; ++i)
            v.push_back(argv[i] ? argv[i] : "");
        InitFromVector(v);
    }
    void InitFromString(const CefString& command_line) override
    {
        if (read_only_)
            return;
        InitFromVector(SplitShellWords(command_line.ToString()));
    }
    void Reset() override
    {
        if (read_only_)
            return;
        program_.clear();
        switches_.clear();
        args_.clear();
        wrappers_.clear();
    }
    // Appends to argv without clearing what it already holds.
    void GetArgv(std::vector<CefString>& argv) override
    {
        for (const auto& s : BuildArgv())
            argv.push_back(s);
    }
    // Words are joined by single spaces without quoting.
    CefString GetCommandLineString() override
    {
        std::string out;
        for (const auto& s : BuildArgv()) {
            if (!out.empty())
                out += ' ';
            out += s;
        }
        return out;
    }
    CefString GetProgram() override { return program_; }
    void SetProgram(const CefString& program) override
    {
        if (!read_only_)
            program_ = program.ToString();
    }
    bool HasSwitches() override { return !switches_.empty(); }
    bool HasSwitch(const CefString& name) override { return Find(name.ToString()) != nullptr; }
    // A bare switch and an absent one both give an empty string; HasSwitch tells them apart.
    CefString GetSwitchValue(const CefString& name) override
    {
        const auto* s = Find(name.ToString());
        return s ? CefString(s->second) : CefString();
    }
    // Merges into the given map, overwriting same-named entries already there.
    void GetSwitches(SwitchMap& switches) override
    {
        for (const auto& s : switches_)
            switches[s.first] = s.second;
    }
    // An empty value marks a bare switch, which BuildArgv writes as --name.
    void AppendSwitch(const CefString& name) override { Set(name.ToString(), ""); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override
    {
        Set(name.ToString(), value.ToString());
    }
    bool HasArguments() override { return !args_.empty(); }
    void GetArguments(ArgumentList& arguments) override
    {
        for (const auto& a : args_)
            arguments.push_back(a);
    }
    void AppendArgument(const CefString& argument) override
    {
        if (!read_only_)
            args_.push_back(argument.ToString());
    }
    // The wrapper is split like a shell line. Wrapper 'gdb --args' on program app gives program
    // gdb and wrappers [--args, app]; a later wrapper nice then gives program nice and wrappers
    // [gdb, --args, app].
    void PrependWrapper(const CefString& wrapper) override
    {
        if (read_only_)
            return;
        std::vector<std::string> w = SplitShellWords(wrapper.ToString());
        // An empty or all-blank wrapper leaves the line unchanged.
        if (w.empty())
            return;
        // The wrapper becomes the program; the old program its first argument.
        std::vector<std::string> rest(w.begin() + 1, w.end());
        if (!program_.empty())
            rest.push_back(program_);
        rest.insert(rest.end(), wrappers_.begin(), wrappers_.end());
        program_ = w[0];
        wrappers_ = rest;
    }

    // The first word is always the program, never a switch. Until a bare --, words that parse as
    // switches go to switches_ and the rest to args_, so the two may interleave; after it every
    // word is an argument. [app, -v, x, --, --y] gives switch v and arguments x and --y.
    void InitFromVector(const std::vector<std::string>& v)
    {
        Reset();
        if (v.empty())
            return;
        program_ = v[0];
        bool switches_done = false;
        for (size_t i = 1; i < v.size(); ++i) {
            const std::string& a = v[i];
            if (!switches_done && a == "--") {
                switches_done = true;
                continue;
            }
            std::string name, value;
            if (!switches_done && ParseSwitch(a, name, value))
                Set(name, value);
            else
                args_.push_back(a);
        }
    }
    // There is no way back to writable.
    void MakeReadOnly() { read_only_ = true; }

private:
    // Accepts -name and --name, with the value after the first '='. --a=b=c gives name a and value
    // b=c, while -, -- and --=x are not switches.
    static bool ParseSwitch(const std::string& a, std::string& name, std::string& value)
    {
        size_t prefix = 0;
        if (a.compare(0, 2, "--") == 0)
            prefix = 2;
        else if (a.size() > 1 && a[0] == '-')
            prefix = 1;
        if (prefix == 0 || a.size() == prefix)
            return false;
        std::string body = a.substr(prefix);
        size_t eq = body.find('=');
        if (eq == 0)
            return false;  // "--=x" is not a switch
        if (eq == std::string::npos) {
            name = body;
            value.clear();
        } else {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
        }
        return true;
    }
    static std::vector<std::string> SplitShellWords(const std::string& s)
    {
        std::vector<std::string> out;
        std::string cur;
        bool in_word = false;
        char quote = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '\\' && quote == '"' && i + 1 < s.size())
                    cur += s[++i];
                else
                    cur += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
                in_word = true;
            } else if (c == '\\' && i + 1 < s.size()) {
                cur += s[++i];
                in_word = true;
            } else if (c == ' ' || c == '\t' || c == '\n') {
                if (in_word)
                    out.push_back(cur);
                cur.clear();
                in_word = false;
            } else {
                cur += c;
                in_word = true;
            }
        }
        if (in_word)
            out.push_back(cur);
        return out;
    }
    // The returned pointer points into switches_ and is valid only until switches_ next changes.
    const std::pair<std::string, std::string>* Find(const std::string& name) const
    {
        for (const auto& s : switches_) {
            if (s.first == name)
                return &s;
        }
        return nullptr;
    }
    // An empty name is dropped. A repeated name overwrites its value in place and keeps its first
    // position.
    void Set(const std::string& name, const std::string& value)
    {
        if (read_only_ || name.empty())
            return;
        for (auto& s : switches_) {
            if (s.first == name) {
                s.second = value;
                return;
            }
        }
        switches_.emplace_back(name, value);
    }
    // The order is program, wrappers, switches, then arguments. A single-dash switch comes back
    // with two dashes, so -v becomes --v.
    std::vector<std::string> BuildArgv() const
    {
        std::vector<std::string> out;
        out.push_back(program_);
        out.insert(out.end(), wrappers_.begin(), wrappers_.end());
        for (const auto& s : switches_)
            out.push_back(s.second.empty() ? "--" + s.first : "--" + s.first + "=" + s.second);
        if (!args_.empty()) {
            // Keep arguments that look like switches from being read as such.
            bool need_sep = false;
            for (const auto& a : args_) {
                if (!a.empty() && a[0] == '-')
                    need_sep = true;
            }
            // One -- goes before all arguments if any of them starts with '-'. Arguments [x, -y]
            // give -- x -y, which InitFromVector reads back as two arguments.
            if (need_sep)
                out.push_back("--");
            out.insert(out.end(), args_.begin(), args_.end());
        }
        return out;
    }

    bool read_only_;
    std::string program_;
    std::vector<std::string> wrappers_;
    std::vector<std::pair<std::string, std::string>> switches_;
    std::vector<std::string> args_;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

// Guards g_global and g_global_argv. It is held while GetGlobalCommandLine builds the fallback, so
// only one thread builds it.
std::mutex g_global_mutex;
CefRefPtr<CommandLineImpl> g_global;
// The raw argv as given to SetGlobalCommandLine, returned by GetGlobalArgv; the /proc fallback
// leaves it empty.
std::vector<std::string> g_global_argv;

}  // namespace

void SetGlobalCommandLine(const std::vector<std::string>& argv)
{
    // Built and frozen before the lock is taken, so readers only ever see a complete line.
    CefRefPtr<CommandLineImpl> c = new CommandLineImpl();
    c->InitFromVector(argv);
    c->MakeReadOnly();
    std::lock_guard<std::mutex> lock(g_global_mutex);
    g_global = c;
    g_global_argv = argv;
}

std::vector<std::string> GetGlobalArgv()
{
    std::lock_guard<std::mutex> lock(g_global_mutex);
    return g_global_argv;
}

}  // namespace cefengine

// A fresh line that is writable and empty.
CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    return new cefengine::CommandLineImpl();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine()
{
    std::lock_guard<std::mutex> lock(cefengine::g_global_mutex);
    if (!cefengine::g_global) {
        // Before CefInitialize: the process's own arguments.
        std::vector<std::string> argv;
        gchar* contents = nullptr;
        gsize len = 0;
        // The file holds each argument followed by a NUL, and each word is cut at its NUL. If the
        // file cannot be read, the line stays empty.
        if (g_file_get_contents("/proc/self/cmdline", &contents, &len, nullptr)) {
            for (gsize start = 0, i = 0; i < len; ++i) {
                if (contents[i] == 0) {
                    argv.emplace_back(contents + start, i - start);
                    start = i + 1;
                }
            }
            g_free(contents);
        }
        cefengine::g_global = new cefengine::CommandLineImpl();
        cefengine::g_global->InitFromVector(argv);
        cefengine::g_global->MakeReadOnly();
    }
    // Callers get a read-only line and must Copy() it to change anything.
    return cefengine::g_global.get();
}
