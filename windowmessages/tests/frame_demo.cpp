// Sends a window message through a real pipe and reads it back: a quick check
// that the schema and the framing work on this machine.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "cefclient_messages.pb.h"
#include "cefclient_utils.h"
#include "pipe_test_support.h"

namespace {

// The writer thread sends the ProcessCreated word and then a serialized newWindow message; this
// thread reads both frames back and returns 0 only if the first equals the word and the second
// parses as a windowMessage.
int roundTrip()
{
    TestPipe pipe;
    cefclient_messages::windowMessage message;
    message.set_window_id(1);
    auto* window = message.mutable_new_window();
    window->set_url("data:text/html,<h1>hello</h1>");
    window->set_x(100);
    window->set_y(100);
    window->set_width(640);
    window->set_height(480);
    window->set_origin(1);
    window->set_visible(true);
    window->set_window_type("Standard");
    window->set_cache_path("");
    window->set_zoom_enabled(false);
    window->set_exchange_uri("");
    window->set_parent_window_id(0);

    // The writes run on their own thread so that they can proceed while this thread reads, instead
    // of depending on both frames fitting into the pipe before anything reads them.
    std::thread writer([&] {
        cefclient_utils::sendMessageToPipe(*pipe.out, cefclient_utils::kProcessCreated);
        cefclient_utils::sendMessageToPipe(*pipe.out, message.SerializeAsString());
        // Closing the writing end lets the reader see end of file after the two frames.
        pipe.closeWriter();
    });
    std::string first;
    std::string second;
    cefclient_utils::readMessageFromPipe(*pipe.in, first);
    cefclient_utils::readMessageFromPipe(*pipe.in, second);
    writer.join();

    cefclient_messages::windowMessage parsed;
    if (first != cefclient_utils::kProcessCreated || !parsed.ParseFromString(second)) {
        std::cerr << "frame round trip failed\n";
        return 1;
    }
    // The 9 added to the payload size is the frame header: one 0xFF marker byte and an 8-byte
    // length.
    std::cout << "received \"" << first << "\", then newWindow for window " << parsed.window_id() << " ("
              << parsed.new_window().width() << "x" << parsed.new_window().height() << ", " << parsed.new_window().url()
              << ") in " << second.size() + 9 << " bytes\n";
    return 0;
}

}  // namespace

int main()
{
    // Exceptions from the pipe setup (TestPipe throws when pipe() fails) or the streams become
    // exit status 1 instead of ending the program.
    try {
        return roundTrip();
    } catch (const std::exception& e) {
        std::cerr << "frame round trip failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "frame round trip failed: unknown exception\n";
    }
    return 1;
}
