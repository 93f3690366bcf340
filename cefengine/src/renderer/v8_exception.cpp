// What JavaScript errors look like to the application: exceptions and stack
// traces, read off JavaScriptCore's.
#include <limits>
#include <sstream>

#include "foundation/text/number.h"
#include "include/wrapper/cef_helpers.h"
#include "src/renderer/v8_impl.h"
#include "src/renderer/v8_util.h"

namespace cef_renderer {

// Stores the already-formatted message and position as given; FromJSC is the usual way in.
V8ExceptionImpl::V8ExceptionImpl(const std::string& message, const std::string& source_line,
                                 const std::string& resource, int line, int column)
    : message_(message), source_line_(source_line), resource_(resource), line_(line), column_(column)
{}

// static
CefRefPtr<V8ExceptionImpl> V8ExceptionImpl::FromJSC(JSCException* exception, const std::string* code, int start_line)
{
    // Asserts the renderer thread before the JavaScriptCore exception is touched.
    CEF_REQUIRE_RENDERER_THREAD();
    const char* uri = jsc_exception_get_source_uri(exception);
    int line = static_cast<int>(jsc_exception_get_line_number(exception));
    int column = static_cast<int>(jsc_exception_get_column_number(exception));
    // "Name: message" for errors, the value's text for anything else thrown.
    char* what = jsc_exception_to_string(exception);
    std::string text = std::string("Uncaught ") + (what ? what : "");
    g_free(what);

    std::string source_line;
    if (code && line >= start_line) {
        std::istringstream lines(*code);
        std::string current;
        for (int i = start_line; i <= line && std::getline(lines, current); ++i) {
            if (i == line)
                source_line = current;
        }
    }
    // JavaScriptCore counts columns from 1, V8's start column from 0.
    return new V8ExceptionImpl(text, source_line, uri ? uri : "", line, column > 0 ? column - 1 : 0);
}

namespace {

// One parsed frame of a text stack trace. Every value is fixed at construction, and the frame
// always reports itself valid and never a constructor.
class V8StackFrameImpl : public CefV8StackFrame {
public:
    V8StackFrameImpl(std::string function, std::string script, int line, int column)
        : function_(std::move(function)), script_(std::move(script)), line_(line), column_(column)
    {}
    bool IsValid() override { return true; }
    CefString GetScriptName() override { return script_; }
    CefString GetScriptNameOrSourceURL() override { return script_; }
    CefString GetFunctionName() override { return function_; }
    int GetLineNumber() override { return line_; }
    int GetColumn() override { return column_; }
    // Eval frames are recognized only by the function text that came before the '@' on the stack
    // line.
    bool IsEval() override { return function_ == "eval code"; }
    bool IsConstructor() override { return false; }

private:
    std::string function_;
    std::string script_;
    int line_;
    int column_;
    IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

class V8StackTraceImpl : public CefV8StackTrace {
public:
    explicit V8StackTraceImpl(std::vector<CefRefPtr<CefV8StackFrame>> frames) : frames_(std::move(frames)) {}
    bool IsValid() override { return true; }
    int GetFrameCount() override { return static_cast<int>(frames_.size()); }
    // Indices that are negative or past the end give null instead of touching the vector.
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override
    {
        if (index < 0 || index >= GetFrameCount())
            return nullptr;
        return frames_[static_cast<size_t>(index)];
    }

private:
    std::vector<CefRefPtr<CefV8StackFrame>> frames_;
    IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

// Reads "line:column" off the end of |location|.
void SplitLocation(const std::string& location, std::string* script, int* line, int* column)
{
    *script = location;
    *line = 0;
    *column = 0;
    size_t c = location.rfind(':');
    if (c == std::string::npos)
        return;
    size_t l = location.rfind(':', c - 1);
    if (l == std::string::npos || c == 0)
        return;
    // Line and column are plain digits.
    const std::string_view text(location);
    const auto line_number = foundation::text::parse_integer<unsigned>(text.substr(l + 1, c - l - 1));
    const auto column_number = foundation::text::parse_integer<unsigned>(text.substr(c + 1));
    constexpr unsigned kMax = std::numeric_limits<int>::max();
    // If either part does not parse or would not fit an int, the defaults stay: the whole location
    // as script, with line and column 0.
    if (!line_number || !column_number || *line_number > kMax || *column_number > kMax)
        return;
    *script = location.substr(0, l);
    *line = static_cast<int>(*line_number);
    *column = static_cast<int>(*column_number);
}

}  // namespace

// Each nonempty line reads as function@location; a line without '@' is all location with an empty
// function name. Parsing stops once frame_limit frames are kept, so skipped helper frames do not
// count toward the limit.
CefRefPtr<CefV8StackTrace> StackTraceFromString(const std::string& stack, int frame_limit)
{
    std::vector<CefRefPtr<CefV8StackFrame>> frames;
    std::istringstream lines(stack);
    std::string line;
    while (std::getline(lines, line) && static_cast<int>(frames.size()) < frame_limit) {
        if (line.empty())
            continue;
        std::string function;
        std::string location = line;
        size_t at = line.find('@');
        if (at != std::string::npos) {
            function = line.substr(0, at);
            location = line.substr(at + 1);
        }
        // The layer's own helpers are not part of the page's stack.
        if (location.rfind(kHelpersUrl, 0) == 0)
            continue;
        std::string script;
        int line_number = 0;
        int column = 0;
        SplitLocation(location, &script, &line_number, &column);
        if (script == "[native code]")
            script.clear();
        frames.push_back(new V8StackFrameImpl(function, script, line_number, column));
    }
    return new V8StackTraceImpl(std::move(frames));
}

}  // namespace cef_renderer

using cef_renderer::CurrentContextImpl;
using cef_renderer::V8ContextImpl;

// static
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit)
{
    // Returns null when no context is current, the context is invalid, no frame is wanted or the
    // stack helper fails. The helper's own frame is dropped by StackTraceFromString.
    CefRefPtr<V8ContextImpl> ctx = CurrentContextImpl();
    if (!ctx || !ctx->IsValid() || frame_limit <= 0)
        return nullptr;
    JSCValue* stack = ctx->CallHelper("stack", {});
    if (!stack)
        return nullptr;
    char* text = jsc_value_to_string(stack);
    g_object_unref(stack);
    CefRefPtr<CefV8StackTrace> trace = cef_renderer::StackTraceFromString(text ? text : "", frame_limit);
    g_free(text);
    return trace;
}
