#include "qxtest/scripted_child_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "qxtest/hex.h"

namespace qxtest {

std::string rawFrames(const std::vector<cefclient_messages::windowMessage>& messages)
{
    std::string list;
    for (const auto& m : messages)
        list += (list.empty() ? "" : ";") + toHex(m.SerializeAsString());
    return list;
}

std::string Received::kind() const
{
    if (!parsed)
        return "raw:" + payload;
    const auto& m = message;
    if (m.has_set_command())
        return m.set_command().command();
    if (m.has_new_window())
        return "newWindow";
    if (m.has_allow_certificate())
        return "allowCertificate";
    if (m.has_set_position())
        return "setPosition";
    if (m.has_set_outer_position())
        return "setOuterPosition";
    if (m.has_set_title())
        return "setTitle";
    if (m.has_set_icon())
        return "setIcon";
    if (m.has_set_url())
        return "setURL";
    if (m.has_set_zoom_level())
        return "setZoomLevel";
    if (m.has_execute_js())
        return "executeJS";
    if (m.has_set_download_dir())
        return "setDownloadDir";
    if (m.has_set_all_windows_activated())
        return "setAllWindowsActivated";
    if (m.has_set_window_modal())
        return "setWindowModal";
    if (m.has_set_max_size())
        return "setMaxSize";
    if (m.has_set_min_size())
        return "setMinSize";
    if (m.has_set_drag_drop())
        return "setDragDrop";
    if (m.has_set_on_top())
        return "setOnTop";
    if (m.has_print_to_pdf())
        return "printToPDF";
    return "other";
}

ChildLog ChildLog::read(const std::string& dir)
{
    ChildLog log;
    std::ifstream in(dir + "/log.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2)
            continue;
        const char tag = line[0];
        const std::string rest = line.substr(2);
        if (tag == 'S') {
            Start start;
            start.pid = std::atoi(rest.c_str());
            log.starts.push_back(start);
        } else if (tag == 'A' && !log.starts.empty()) {
            log.starts.back().args.push_back(rest);
        } else if (tag == 'P' && !log.starts.empty()) {
            log.starts.back().preload = rest;
        } else if (tag == 'G' && !log.starts.empty()) {
            log.starts.back().holderPid = std::atoi(rest.c_str());
        } else if (tag == 'C' && !log.starts.empty()) {
            log.starts.back().cwd = rest;
        } else if (tag == 'M') {
            Received r;
            std::istringstream words(rest);
            std::string hex;
            words >> r.timeUs >> hex;
            r.payload = fromHex(hex);
            r.parsed = r.message.ParseFromString(r.payload);
            log.received.push_back(r);
        } else if (tag == 'R') {
            std::istringstream words(rest);
            long long t = 0;
            int id = 0;
            words >> t >> id;
            log.replies.emplace_back(t, id);
        }
    }
    return log;
}

std::vector<std::string> ChildLog::kinds(int windowId) const
{
    std::vector<std::string> out;
    for (const auto& r : received)
        if (r.parsed && r.message.window_id() == windowId)
            out.push_back(r.kind());
    return out;
}

const Received* ChildLog::find(int windowId, const std::string& kind, std::size_t from) const
{
    for (std::size_t i = from; i < received.size(); ++i)
        if (received[i].parsed && received[i].message.window_id() == windowId && received[i].kind() == kind)
            return &received[i];
    return nullptr;
}

ChildLog waitForLog(const std::string& dir, const std::function<bool(const ChildLog&)>& condition, const char* what)
{
    const auto deadline = Clock::now() + kWaitLimit;
    for (;;) {
        ChildLog log = ChildLog::read(dir);
        if (condition(log))
            return log;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "Timed out waiting for the child: " << what;
            return log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void RecordingHandler::onJavaScriptReturn(bool failed, std::string result)
{
    if (!failed && result == "!ok")
        return;
    EventRecorder::onJavaScriptReturn(failed, std::move(result));
}

}  // namespace qxtest
