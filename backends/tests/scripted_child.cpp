// A stand-in for the browser-window executable that speaks the pipe protocol.
// It records what it receives to <dir>/log.txt and behaves as <dir>/script
// says; <dir> comes from the "--qx-test-dir=" argument.
//
// Log lines:  S <pid> <us>           started
//             A <argument>           one per argument
//             P <LD_PRELOAD|-unset-> environment seen
//             C <working directory>
//             M <us> <hex payload>   frame received
//             R <us> <window id>     about to answer a window creation
// Script lines (any order): startup-exit N | startup-stall | startup-stderr N |
//             newwindow-stall | newwindow-exit N | ignore-close | spawn-holder |
//             newwindow-quit-once | newwindow-refuse-once
//             (spawn-holder logs "G <pid>" of a process that keeps the pipes open;
//             with newwindow-quit-once the first child to get a window creation
//             announces its end instead, then stays alive without reading;
//             with newwindow-refuse-once the first window creation is
//             refused as a browser short of descriptors refuses it: a line on
//             standard error, then "windowNotCreated")
// Scripts run by executeJS: "!raw <hex>[;<hex>...]", "!exit N", "!garbage",
//             "!empty", "!stderr N", "!stop-reading" (stays alive and reads
//             nothing more), "!answer <text>" (the script's result),
//             "!render-exit" (the page's process ended), "!popup <id>" (the
//             page opened pop-up <id>, which lives until it is closed),
//             "!hold <text>" (answered <text> only at the next "!release"),
//             "!release <text>" (sends the held answers, then its own),
//             "!flood" (from then on, title events "f0", "f1", ... for the
//             window without pause, until the host stops reading),
//             "!ignore-new" (from then on, as newwindow-stall);
//             any other script gets no answer, like a page that spins.
//             Answers carry their script's id.
//             "!raw", "!garbage", "!empty", "!stderr" and "!popup" are
//             answered first with the result "!ok" (which the tests' handlers
//             do not record), "!exit", "!stop-reading" and "!render-exit"
//             never.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"
#include "qxtest/hex.h"

namespace {

using qxtest::fromHex;
using qxtest::toHex;

std::string g_dir;
int g_logFd = -1;

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logLine(const std::string& line)
{
    if (g_logFd < 0)
        return;
    const std::string text = line + "\n";
    ssize_t written = ::write(g_logFd, text.data(), text.size());
    (void)written;
}

void floodStderr(long bytes)
{
    std::string longLine(5000, 'x');
    std::cerr << longLine << "\n";
    long written = static_cast<long>(longLine.size()) + 1;
    const std::string line(99, 'e');
    while (written < bytes) {
        std::cerr << line << "\n";
        written += 100;
    }
    std::cerr.flush();
}

[[noreturn]] void stallForever()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Frames may come from the flood thread too.
std::mutex g_sendMutex;

bool send(const std::string& payload)
{
    std::lock_guard<std::mutex> lock(g_sendMutex);
    return cefclient_utils::sendMessageToPipe(std::cout, payload);
}

void answer(int windowId, const std::string& result, std::uint64_t scriptId)
{
    cefclient_messages::windowMessage reply;
    reply.set_window_id(windowId);
    reply.mutable_javascript_return()->set_script_failed(false);
    reply.mutable_javascript_return()->set_result(result);
    if (scriptId != 0)
        reply.mutable_javascript_return()->set_script_id(scriptId);
    send(reply.SerializeAsString());
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string prefix = "--qx-test-dir=";
        if (arg.compare(0, prefix.size(), prefix) == 0)
            g_dir = arg.substr(prefix.size());
    }
    if (!g_dir.empty())
        g_logFd = ::open((g_dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

    logLine("S " + std::to_string(::getpid()) + " " + std::to_string(nowUs()));
    for (int i = 1; i < argc; ++i)
        logLine(std::string("A ") + argv[i]);
    const char* preload = std::getenv("LD_PRELOAD");
    logLine(std::string("P ") + (preload ? preload : "-unset-"));
    char cwd[4096];
    logLine(std::string("C ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));

    std::set<std::string> flags;
    int newWindowExit = -1;
    {
        std::ifstream script(g_dir + "/script");
        std::string key;
        while (script >> key) {
            if (key == "startup-exit") {
                int code = 0;
                script >> code;
                return code;
            }
            if (key == "startup-stall")
                stallForever();
            if (key == "startup-stderr") {
                long bytes = 0;
                script >> bytes;
                floodStderr(bytes);
            } else if (key == "spawn-holder") {
                // A process of ours that keeps the pipes open after we end.
                const pid_t holder = ::fork();
                if (holder == 0) {
                    ::sleep(60);
                    ::_exit(0);
                }
                logLine("G " + std::to_string(holder));
            } else if (key == "newwindow-exit") {
                script >> newWindowExit;
            } else {
                flags.insert(key);
            }
        }
    }

    std::ios::sync_with_stdio(false);
    send(cefclient_utils::kProcessCreated);

    std::set<int> windows;
    std::vector<std::tuple<int, std::string, std::uint64_t>> held;  // window, answer, script id
    for (;;) {
        std::string payload;
        cefclient_utils::readMessageFromPipe(std::cin, payload);
        if (payload.empty() && !std::cin.good())
            break;
        logLine("M " + std::to_string(nowUs()) + " " + toHex(payload));
        cefclient_messages::windowMessage message;
        if (!message.ParseFromString(payload))
            continue;
        const int id = message.window_id();
        if (message.has_new_window()) {
            if (newWindowExit >= 0)
                return newWindowExit;
            int marker = flags.count("newwindow-quit-once")
                             ? ::open((g_dir + "/quit-once").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)
                             : -1;
            if (marker >= 0) {
                ::close(marker);
                send(cefclient_utils::kClosePipes);
                std::cout.flush();
                stallForever();
            }
            if (flags.count("newwindow-refuse-once") &&
                (marker = ::open((g_dir + "/refused-once").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) >= 0) {
                ::close(marker);
                std::cerr << "VESKARWindow: window " << id << " was not created: no descriptors left (test)"
                          << std::endl;
                cefclient_messages::windowMessage refused;
                refused.set_window_id(id);
                refused.mutable_set_command()->set_command("windowNotCreated");
                send(refused.SerializeAsString());
                continue;
            }
            if (flags.count("newwindow-stall"))
                continue;
            windows.insert(id);
            cefclient_messages::windowMessage reply;
            reply.set_window_id(id);
            auto* created = reply.mutable_pop_up_window();
            created->set_window_id(id);
            created->set_url(message.new_window().url());
            created->set_is_pop_up(false);
            created->set_window_handle(0);
            logLine("R " + std::to_string(nowUs()) + " " + std::to_string(id));
            send(reply.SerializeAsString());
        } else if (message.has_set_command() && message.set_command().command() == "close") {
            windows.erase(id);
            if (windows.empty() && !flags.count("ignore-close")) {
                send(cefclient_utils::kClosePipes);
                return 0;
            }
        } else if (message.has_execute_js() && !message.execute_js().script().empty() &&
                   message.execute_js().script()[0] == '!') {
            std::istringstream words(message.execute_js().script().substr(1));
            std::string verb;
            words >> verb;
            const std::uint64_t scriptId = message.execute_js().script_id();
            if (verb == "raw" || verb == "garbage" || verb == "empty" || verb == "stderr" || verb == "popup" ||
                verb == "flood" || verb == "ignore-new")
                answer(id, "!ok", scriptId);
            if (verb == "raw") {
                std::string list;
                words >> list;
                std::istringstream frames(list);
                std::string hex;
                while (std::getline(frames, hex, ';'))
                    send(fromHex(hex));
            } else if (verb == "exit") {
                int code = 0;
                words >> code;
                std::cout.flush();
                return code;
            } else if (verb == "garbage") {
                send(std::string("not a window message \x01\x02", 23));
            } else if (verb == "empty") {
                send(std::string());
            } else if (verb == "stderr") {
                long bytes = 0;
                words >> bytes;
                floodStderr(bytes);
            } else if (verb == "stop-reading") {
                logLine("X " + std::to_string(nowUs()));
                stallForever();
            } else if (verb == "answer") {
                std::string text;
                std::getline(words >> std::ws, text);
                answer(id, text, scriptId);
            } else if (verb == "ignore-new") {
                flags.insert("newwindow-stall");
            } else if (verb == "flood") {
                std::thread([id] {
                    for (long n = 0;; ++n) {
                        cefclient_messages::windowMessage title;
                        title.set_window_id(id);
                        title.mutable_set_title()->set_title("f" + std::to_string(n));
                        if (!send(title.SerializeAsString()))
                            return;
                    }
                }).detach();
            } else if (verb == "hold") {
                std::string text;
                std::getline(words >> std::ws, text);
                held.emplace_back(id, text, scriptId);
            } else if (verb == "release") {
                for (const auto& late : held)
                    answer(std::get<0>(late), std::get<1>(late), std::get<2>(late));
                held.clear();
                std::string text;
                std::getline(words >> std::ws, text);
                answer(id, text, scriptId);
            } else if (verb == "render-exit") {
                cefclient_messages::windowMessage reply;
                reply.set_window_id(id);
                reply.mutable_render_process_exit()->set_status(9);
                send(reply.SerializeAsString());
            } else if (verb == "popup") {
                int popup = 0;
                words >> popup;
                windows.insert(popup);
                cefclient_messages::windowMessage reply;
                reply.set_window_id(id);
                auto* created = reply.mutable_pop_up_window();
                created->set_window_id(popup);
                created->set_url("about:blank");
                created->set_is_pop_up(true);
                created->set_window_handle(0);
                send(reply.SerializeAsString());
            }
        }
    }
    if (flags.count("ignore-close"))
        stallForever();
    return 0;
}
