// Checks the decoder against the public JSON conformance corpus: files named y_* must be
// accepted, n_* refused, and i_* (either answer is allowed) must not crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace ardvel::json {
namespace {

namespace fs = std::filesystem;

fs::path suiteFolder() {
    if (const char* env = std::getenv("ARDVEL_JSON_SUITE"); env != nullptr && *env != '\0') return env;
    return fs::path(ARDVEL_SOURCE_DIR) / ".." / "shared" / "data" / "JSONTestSuite";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(JsonSuiteTest, ParsingCorpus) {
    fs::path dir = suiteFolder() / "test_parsing";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no corpus at " << dir;
    int accepted = 0, refused = 0, either = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        std::string text = readFile(entry.path());
        auto got = DecodeWhole(text);
        if (name.starts_with("y_")) {
            EXPECT_TRUE(got) << name << ": " << got.error();
            accepted++;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(got) << name << " was accepted";
            refused++;
        } else {
            either++;
        }
    }
    // An empty or misplaced folder must not pass silently.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
    RecordProperty("accepted", accepted);
    RecordProperty("refused", refused);
    RecordProperty("either", either);
}

}  // namespace
}  // namespace ardvel::json
