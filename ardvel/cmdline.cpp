/*
 * Turns the argument list into a Parsed outcome. Parse walks the options from left to right and
 * keeps the last -f value in ConfigFile. A help flag or any error instead yields an Exit outcome
 * whose Output holds the text to print, and every error outcome is built by fail with status 2.
 */
#include "ardvel/cmdline.h"

#include "base/format.h"

namespace ardvel::cmdline {
namespace {

// Each error puts its message on its own line, followed by the full usage text, e.g. "flag needs
// an argument: -f\n" then Usage(program).
Parsed fail(std::string_view program, const std::string& message) {
    Parsed p;
    p.Act = Parsed::Action::Exit;
    p.Output = message + "\n" + Usage(program);
    p.ExitStatus = 2;
    return p;
}

}  // namespace

std::string Usage(std::string_view program) {
    return Format("Usage of %s:\n", program) + "  -f string\n" +
           Format("    \tthe config file (default %q)\n", kDefaultConfigFile);
}

Parsed Parse(std::string_view program, const std::vector<std::string>& args) {
    Parsed p;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // An argument shorter than two bytes (such as "-") or not starting with a dash ends option
        // parsing, and the rest stays unread.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the options
            dashes = 2;
        }
        std::string name = arg.substr(dashes);
        // Three dashes ("---f") or "-=x" leave a name starting with a dash or "=", which is
        // rejected rather than treated as a flag.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail(program, "bad flag syntax: " + arg);

        bool hasValue = false;
        std::string value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            // The split is at the first "=", so "--f=a=b.yaml" gives name "f" and value
            // "a=b.yaml".
            name.resize(eq);
            hasValue = true;
        }
        // Help is only checked for names other than f, so "-f a -help" still exits with usage.
        if (name != "f") {
            if (name == "h" || name == "help") {
                p.Act = Parsed::Action::Exit;
                p.Output = Usage(program);
                p.ExitStatus = 0;
                return p;
            }
            return fail(program, "flag provided but not defined: -" + name);
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail(program, "flag needs an argument: -" + name);
            // The next argument is taken even if it starts with a dash, so "-f -x" sets ConfigFile
            // to "-x"; ++i keeps it from being read as an option.
            value = args[++i];
        }
        // A repeated -f overwrites the earlier value: the last one wins.
        p.ConfigFile = value;
    }
    return p;
}

}  // namespace ardvel::cmdline
