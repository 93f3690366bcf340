/*
 * Splits argc and argv into the program name, the positional arguments and a map of options. Both
 * "--name=value" and "-name=value" become options, and a name without "=" maps to an empty string.
 * The first "--" makes every later argument positional. Null entries are skipped, and a repeated
 * name keeps its last value.
 */
#include "install/platformutil/RuntimeUtility.h"

#include <cstring>

namespace install {
namespace platformutil {

CommandLineArguments RuntimeUtility::parseCommandLineArguments(int argc, const char** argv)
{
    CommandLineArguments result;
    if (argv == nullptr || argc <= 0)
        return result;
    if (argv[0] != nullptr)
        result.program = argv[0];
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" and any argument not starting with '-' are positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.positional.push_back(arg);
            continue;
        }
        const std::size_t nameStart = arg[1] == '-' ? 2 : 1;
        const std::size_t equals = arg.find('=', nameStart);
        const std::string name =
            arg.substr(nameStart, equals == std::string::npos ? std::string::npos : equals - nameStart);
        // Only "--=x" or "-=x" reach here with no name; they are kept as positional arguments.
        if (name.empty()) {
            result.positional.push_back(arg);
            continue;
        }
        result.options[name] = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    }
    return result;
}

}  // namespace platformutil
}  // namespace install
