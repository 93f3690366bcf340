#pragma once

// Command-line parsing for installer programs.

#include <map>
#include <string>
#include <vector>

#define QX_PLATFORMUTIL_API __attribute__((visibility("default")))

namespace install {
namespace platformutil {

// "--name=value" and "-name=value" give options[name] = value; "--name" and
// "-name" give options[name] = "". A later repetition of a name replaces the
// earlier value. "--" ends the options; everything else (and everything after
// "--") is positional, in order. argv[0] is the program and is not parsed.
struct CommandLineArguments {
    std::string program;
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

class QX_PLATFORMUTIL_API RuntimeUtility {
public:
    static CommandLineArguments parseCommandLineArguments(int argc, const char** argv);
};

}  // namespace platformutil
}  // namespace install
