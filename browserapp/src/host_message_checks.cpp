/*
 * Validates window messages before they are applied. commandProblem judges a message by the first
 * field it finds in a fixed order: sizes must not be negative, and an icon file must be readable.
 * Any other message must carry one of the listed commands. newWindowProblem corrects origin and
 * size through its out-parameters and joins any problems with "; ".
 */
#include "host_message_checks.h"

#include <unistd.h>

namespace browserapp {
namespace {

std::string sizeProblem(const char* what, int width, int height)
{
    // A size of zero passes; only a negative width or height is reported, as in "800 x -1".
    if (width >= 0 && height >= 0)
        return std::string();
    return std::string(what) + " has a negative size " + std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::string commandProblem(const cefclient_messages::windowMessage& m)
{
    // Only the first field found is checked; a message with both set_position and set_icon is
    // judged by set_position alone.
    if (m.has_set_position())
        return sizeProblem("setPosition", m.set_position().width(), m.set_position().height());
    if (m.has_set_outer_position()) {
        return sizeProblem("setOuterPosition", m.set_outer_position().width(), m.set_outer_position().height());
    }
    if (m.has_set_max_size())
        return sizeProblem("setMaxSize", m.set_max_size().width(), m.set_max_size().height());
    if (m.has_set_min_size())
        return sizeProblem("setMinSize", m.set_min_size().width(), m.set_min_size().height());
    if (m.has_set_icon()) {
        const std::string& path = m.set_icon().icon_path();
        // An empty path is refused before access, which tests whether the file can be read at this
        // moment.
        if (path.empty() || ::access(path.c_str(), R_OK) != 0)
            return "setIcon: the file \"" + path + "\" cannot be read";
        return std::string();
    }
    // These commands carry no value checked here, so having one of them is enough.
    const bool acted = m.has_set_url() || m.has_set_title() || m.has_set_zoom_level() || m.has_set_on_top() ||
                       m.has_set_drag_drop() || m.has_set_command() || m.has_execute_js() || m.has_set_download_dir() ||
                       m.has_print_to_pdf() || m.has_set_all_windows_activated() || m.has_set_window_modal();
    return acted ? std::string() : std::string("the message carries no command this process acts on");
}

std::string newWindowProblem(const cefclient_messages::windowMessage_newWindow& request, int& origin, int& width,
                             int& height)
{
    std::string problem;
    origin = request.origin();
    width = request.width();
    height = request.height();
    // For example, origin 5 is reported and replaced by 1.
    if (origin < 0 || origin > 2) {
        problem = "origin " + std::to_string(origin) + " is not 0, 1 or 2; top-left is used";
        origin = 1;
    }
    const std::string size = sizeProblem("newWindow", width, height);
    if (!size.empty()) {
        // For example, origin 7 with size -3 x 600 gives "origin 7 is not 0, 1 or 2; top-left is
        // used; newWindow has a negative size -3 x 600; 0 is used", with width 0 and height 600.
        problem += (problem.empty() ? "" : "; ") + size + "; 0 is used";
        if (width < 0)
            width = 0;
        if (height < 0)
            height = 0;
    }
    return problem;
}

}  // namespace browserapp
