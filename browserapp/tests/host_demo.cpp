// Starts VESKARWindow as a host would, opens one window with a page, waits for
// the page, takes a screenshot through the pipe protocol and saves it as PPM.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "qxtest/host_harness.h"

using namespace std::chrono_literals;

int main(int argc, char** argv)
{
    std::string url = "about:blank";
    std::string out = "screenshot.ppm";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 is a prefix test, and substr(6) drops the six characters of the
        // switch, so --url=about:blank gives about:blank; a repeated switch keeps its last value.
        if (arg.rfind("--url=", 0) == 0)
            url = arg.substr(6);
        if (arg.rfind("--out=", 0) == 0)
            out = arg.substr(6);
    }
    harness::BrowserProcess::Options options;
    options.args = {"--from-webwindow"};
    harness::BrowserProcess process(options);
    auto first = process.nextFrame(60s);
    // In host mode the first frame must be ProcessCreated; any other frame, or none within 60
    // seconds, means the process did not start.
    if (!first || *first != "ProcessCreated") {
        std::cerr << "VESKARWindow did not start:\n" << process.stderrText();
        return 1;
    }
    process.send(harness::newWindowMessage(1, url, true, 100, 100, 800, 600));
    if (!process.waitForCommand(1, "loadFinished", 60s)) {
        std::cerr << "the page did not load:\n" << process.stderrText();
        return 1;
    }
    std::cout << "window 1 shows " << url << "\n";
    process.send(harness::commandMessage(1, "getScreenshot"));
    auto shot = process.waitFor([](const harness::Message& m) { return m.has_screen_shot(); }, 30s);
    // No answer within 30 seconds, or a width of 0, means there is no usable image, and no file is
    // written.
    if (shot && shot->screen_shot().width() > 0) {
        const auto& s = shot->screen_shot();
        const int w = s.width();
        const int h = s.height();
        const std::string& planes = s.image();
        std::ofstream file(out, std::ios::binary);
        file << "P6\n" << w << " " << h << "\n255\n";
        // The image holds three planes of w*h bytes: red, green and blue. For a 2x2 image plane is
        // 4, so the pixel at row 1, column 0 takes bytes 2, 6 and 10.
        const std::size_t plane = static_cast<std::size_t>(w) * h;
        // PPM lists the top row first, so rows are walked from h-1 down to 0.
        for (int row = h - 1; row >= 0; --row) {  // planes run bottom row first
            for (int col = 0; col < w; ++col) {
                const std::size_t i = static_cast<std::size_t>(row) * w + col;
                const char rgb[3] = {planes[i], planes[plane + i], planes[2 * plane + i]};
                file.write(rgb, 3);
            }
        }
        std::cout << "screenshot " << w << "x" << h << " saved to " << out << "\n";
    } else {
        std::cerr << "no screenshot came back\n";
    }
    process.send(harness::commandMessage(1, "close"));
    const auto status = process.waitExit(30s);
    // -999 is printed when the process has not exited within 30 seconds; only exit status 0 makes
    // the demo succeed.
    std::cout << "VESKARWindow ended with status " << (status ? *status : -999) << "\n";
    return status == std::optional<int>(0) ? 0 : 1;
}
