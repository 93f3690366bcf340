/*
 * Helpers that drive a browser process through window messages. openScriptCloseCycles repeatedly
 * opens a window, waits for it to load, runs one script, checks the answer and closes the window.
 * It returns the first failure as text starting with its cycle, or an empty string when every
 * cycle passed. intOption reads integer command-line options.
 */
#include "qxtest/window_cycles.h"

#include <chrono>
#include <cstdlib>

namespace harness {

using namespace std::chrono_literals;

Message ownStorageWindowMessage(int id, const std::string& url)
{
    // The same message newWindowMessage builds with true as its third argument, with zoom also
    // enabled.
    Message m = newWindowMessage(id, url, true);
    m.mutable_new_window()->set_zoom_enabled(true);
    return m;
}

Message scriptMessage(int id, const std::string& text, std::uint64_t scriptId)
{
    Message m;
    m.set_window_id(id);
    m.mutable_execute_js()->set_script(text);
    m.mutable_execute_js()->set_script_id(scriptId);
    return m;
}

bool openAndLoad(BrowserProcess& p, int id, const std::string& url)
{
    if (!p.send(ownStorageWindowMessage(id, url)))
        return false;
    // Success needs both the send and a "loadFinished" command for this window within 60 seconds.
    return p.waitForCommand(id, "loadFinished", 60s).has_value();
}

std::string openScriptCloseCycles(BrowserProcess& p, int firstId, int cycles, const std::string& url,
                                  std::uint64_t firstScriptId)
{
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::string at = "cycle " + std::to_string(cycle) + ": ";
        // Window and script ids both move on by the cycle. For example, firstId 10 with 3 cycles
        // uses windows 10, 11 and 12, and each answer is matched to its own script id.
        const int id = firstId + cycle;
        if (!openAndLoad(p, id, url))
            return at + "the window did not load";
        const std::uint64_t scriptId = firstScriptId + static_cast<std::uint64_t>(cycle);
        if (!p.send(scriptMessage(id, "document.title + ' ' + 1", scriptId)))
            return at + "the script could not be sent";
        auto answer = p.waitFor(
            [scriptId](const Message& m) {
                // Answers from other windows or earlier scripts are passed over.
                return m.has_javascript_return() && m.javascript_return().script_id() == scriptId;
            },
            60s);
        if (!answer)
            return at + "the script was not answered";
        if (answer->javascript_return().script_failed())
            return at + "the script failed: " + answer->javascript_return().result();
        // Closed without waiting: the next window opens at once.
        if (!p.send(commandMessage(id, "close")))
            return at + "the close could not be sent";
    }
    return std::string();
}

int intOption(int argc, char** argv, const std::string& name, int fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 tests for a prefix. For example, "--cycles=5" with name "cycles"
        // gives 5. The first match wins, and atoi yields 0 for a value that is not a number.
        if (arg.rfind(prefix, 0) == 0)
            return std::atoi(arg.c_str() + prefix.size());
    }
    return fallback;
}

}  // namespace harness
