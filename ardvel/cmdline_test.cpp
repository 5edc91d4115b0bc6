/*
 * Pins the exact usage text and checks Parse against a table of argument lists. Each table row
 * names the expected action and then either the resulting config path (for Run) or the printed
 * output and exit status (for Exit). Every case runs with the program name "./ardvel", which
 * kUsage bakes into its first line.
 */
#include "ardvel/cmdline.h"

#include <gtest/gtest.h>

namespace ardvel::cmdline {
namespace {

// Must match Usage("./ardvel") byte for byte, including the tab and the quoted default path; the
// error cases append it after their message line.
const std::string kUsage =
    "Usage of ./ardvel:\n"
    "  -f string\n"
    "    \tthe config file (default \"etc/ardvel-api.yaml\")\n";

TEST(UsageTest, ExactText) { EXPECT_EQ(Usage("./ardvel"), kUsage); }

// Only the fields that matter for Act are compared: ConfigFile for Run, and Output and Status for
// Exit.
struct Case {
    std::string Name;
    std::vector<std::string> Args;
    Parsed::Action Act;
    std::string ConfigFile;  // when Run
    std::string Output;      // when Exit
    int Status;
};

TEST(ParseTest, Table) {
    using A = Parsed::Action;
    // The cases cover both dash counts, both value forms and the three stop rules (non-option,
    // lone dash, "--"). They also cover help after a valid option and each of the three error
    // messages fail builds.
    const std::vector<Case> cases = {
        {"none", {}, A::Run, "etc/ardvel-api.yaml", "", 0},
        {"separate", {"-f", "a.yaml"}, A::Run, "a.yaml", "", 0},
        {"equals", {"-f=a.yaml"}, A::Run, "a.yaml", "", 0},
        {"two_dashes", {"--f", "a.yaml"}, A::Run, "a.yaml", "", 0},
        {"two_dashes_equals", {"--f=a=b.yaml"}, A::Run, "a=b.yaml", "", 0},
        {"empty_value", {"-f="}, A::Run, "", "", 0},
        {"value_like_flag", {"-f", "-x"}, A::Run, "-x", "", 0},
        {"last_wins", {"-f", "a", "-f", "b"}, A::Run, "b", "", 0},
        {"stops_at_non_option", {"-f", "a", "extra", "-zzz"}, A::Run, "a", "", 0},
        {"single_dash_is_argument", {"-", "-zzz"}, A::Run, "etc/ardvel-api.yaml", "", 0},
        {"double_dash_ends", {"--", "-zzz"}, A::Run, "etc/ardvel-api.yaml", "", 0},
        {"help_short", {"-h"}, A::Exit, "", kUsage, 0},
        {"help_long", {"--help"}, A::Exit, "", kUsage, 0},
        {"help_after_f", {"-f", "a", "-help"}, A::Exit, "", kUsage, 0},
        {"unknown", {"-x"}, A::Exit, "", "flag provided but not defined: -x\n" + kUsage, 2},
        {"unknown_two_dashes",
         {"--port=1"},
         A::Exit,
         "",
         "flag provided but not defined: -port\n" + kUsage,
         2},
        {"missing_value", {"-f"}, A::Exit, "", "flag needs an argument: -f\n" + kUsage, 2},
        {"missing_value_long", {"--f"}, A::Exit, "", "flag needs an argument: -f\n" + kUsage, 2},
        {"three_dashes", {"---f"}, A::Exit, "", "bad flag syntax: ---f\n" + kUsage, 2},
        {"dash_equals", {"-=x"}, A::Exit, "", "bad flag syntax: -=x\n" + kUsage, 2},
    };
    for (const auto& c : cases) {
        // Tags any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.Name);
        Parsed p = Parse("./ardvel", c.Args);
        EXPECT_EQ(p.Act, c.Act);
        if (c.Act == A::Run) {
            EXPECT_EQ(p.ConfigFile, c.ConfigFile);
        } else {
            EXPECT_EQ(p.Output, c.Output);
            EXPECT_EQ(p.ExitStatus, c.Status);
        }
    }
}

}  // namespace
}  // namespace ardvel::cmdline
