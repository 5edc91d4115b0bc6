// The command line: one option, -f, the path of the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ardvel::cmdline {

inline constexpr std::string_view kDefaultConfigFile = "etc/ardvel-api.yaml";

// Outcome of parsing: run with ConfigFile, or print Output on standard error and end with
// ExitStatus (0 for a help request, 2 for a command-line error).
struct Parsed {
    enum class Action { Run, Exit };
    Action Act = Action::Run;
    std::string ConfigFile{kDefaultConfigFile};
    std::string Output;
    int ExitStatus = 0;
};

// Usage is the usage text for the program path as invoked.
std::string Usage(std::string_view program);

// Parse reads the arguments after the program path. Options take one or two dashes and
// their value as the next argument or after "="; parsing stops at the first argument that
// is not an option, or after "--".
Parsed Parse(std::string_view program, const std::vector<std::string>& args);

}  // namespace ardvel::cmdline
