/*
 * Tests the device key files in a scratch base folder. It checks the exact bytes of the file form,
 * the decoding rules case by case, save-and-load round trips with file modes and no leftover
 * temporary files, refusal of ids that are not plain file names, and the error text of each load
 * and save failure.
 */
#include "internal/svc/servicecontext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ardvel::svc {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ardvel-svc-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates a folder with a unique name.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // The whole file is read in binary mode, so the bytes come back exactly, line feeds included.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

class ServiceContextTest : public testing::Test {
protected:
    TempDir dir_;
    // Declared after dir_, so it is built after the folder is made and destroyed before the folder
    // is removed.
    ServiceContext svc_{settings::RestConf{}, dir_.path()};
    fs::path authDir() const { return dir_.path() / "auth_data"; }
};

TEST(AuthFileForm, ExactBytes) {
    AuthInfo info{"k\"<a>&\\\n\t\x01\u2028é\xff", {1765800000, 0, 0}, std::nullopt};
    auto encoded = EncodeAuthInfo(info);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(
        *encoded,
        R"({"auth_key":"k\"\u003ca\u003e\u0026\\\n\t\u0001\u2028é\ufffd","expire_time":"2025-12-15T12:00:00Z"})");
    info.ExpireTime = {1765800000, 500000000, 3600};
    // With offset 3600 the time is shown one hour later with "+01:00", and 500000000 ns becomes
    // ".5" with trailing zeros trimmed.
    EXPECT_EQ(*EncodeAuthInfo(info), R"({"auth_key":"k\"\u003ca\u003e\u0026\\\n\t\u0001\u2028é\ufffd",)"
                                     R"("expire_time":"2025-12-15T13:00:00.5+01:00"})");
    info.ExpireTime = {253402300800, 0, 0};  // year 10000
    EXPECT_FALSE(EncodeAuthInfo(info));
}

TEST(AuthFileForm, DecodingRules) {
    struct Case {
        std::string Text;
        bool Ok;
        std::string Key;
        WallTime Expire;
    };
    const WallTime t{1765800000, 500000000, 0};
    // In the passing cases, names match regardless of case, unknown members and surrounding
    // whitespace are skipped, and the +01:00 time is the same instant as t. The failing cases are
    // empty input, non-objects, wrong member types, a space instead of "T", trailing data and an
    // unterminated object.
    const Case cases[] = {
        {R"({"auth_key":"k","expire_time":"2025-12-15T12:00:00.5Z"})", true, "k", t},
        {R"( {"extra":[1,{}],"AUTH_KEY":"k","Expire_Time":"2025-12-15T13:00:00.5+01:00"} )", true, "k", t},
        {R"({"auth_key":null,"expire_time":null})", true, "", WallTime{}},
        {R"({"auth_key":"a","Auth_Key":"b","AUTH_KEY":null})", true, "b", WallTime{}},
        {"null", true, "", WallTime{}},
        {" null\n", true, "", WallTime{}},
        {"", false, "", {}},
        {"[]", false, "", {}},
        {R"("text")", false, "", {}},
        {"true", false, "", {}},
        {R"({"auth_key":1})", false, "", {}},
        {R"({"expire_time":"2025-12-15 12:00:00Z"})", false, "", {}},
        {R"({"expire_time":5})", false, "", {}},
        {R"({"auth_key":"k"} {})", false, "", {}},
        {R"({"auth_key":"k")", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        auto info = DecodeAuthInfo(c.Text);
        // The error text is streamed only on failure, to show why a case meant to pass did not.
        ASSERT_EQ(static_cast<bool>(info), c.Ok) << (info ? "" : info.error());
        if (!c.Ok) continue;
        EXPECT_EQ(info->AuthKey, c.Key);
        EXPECT_TRUE(info->ExpireTime.SameInstant(c.Expire));
        // Decoded records never carry a monotonic expiry.
        EXPECT_FALSE(info->MonotonicExpire);
    }
}

TEST_F(ServiceContextTest, SaveWritesOneCompactFileAndLoadReadsItBack) {
    const std::string keys[] = {"plain", "quote\" and <tag> & amp", "line\nfeed", "ünïcödé ✓", "a"};
    const WallTime times[] = {{1765800000, 0, 0}, {1765800000, 500000000, -18000}};
    for (const auto& key : keys) {
        for (const auto& t : times) {
            SCOPED_TRACE(key);
            AuthInfo info{key, t, std::nullopt};
            // Ten saves go to the same id, and each one replaces the previous file.
            ASSERT_TRUE(svc_.SaveAuthKeyToFile("dev.1", info));
            const std::string bytes = readFile(authDir() / "dev.1.json");
            EXPECT_EQ(bytes, *EncodeAuthInfo(info));
            // The search starts at "expire_time" because the key part may hold an escaped line
            // feed, but nothing after that point may hold whitespace.
            EXPECT_EQ(bytes.find_first_of(" \n\r\t", bytes.find("expire_time")), std::string::npos);
            auto loaded = svc_.LoadAuthKeyFromFile("dev.1");
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ((*loaded)->AuthKey, key);
            EXPECT_TRUE((*loaded)->ExpireTime.SameInstant(t));
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(authDir().c_str(), &st), 0);
    // The folder is created with 0700 and the file with 0600, so only the permission bits are
    // compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((authDir() / "dev.1.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second device reuses the folder; no temporary file is left behind.
    ASSERT_TRUE(svc_.SaveAuthKeyToFile("other", AuthInfo{"x", {}, std::nullopt}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(authDir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The names are sorted because directory order is unspecified.
    EXPECT_EQ(names, (std::vector<std::string>{"dev.1.json", "other.json"}));
}

TEST_F(ServiceContextTest, RefusesIdsThatAreNotPlainFileNames) {
    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(IsPlainFileName(id));
        EXPECT_FALSE(svc_.SaveAuthKeyToFile(id, AuthInfo{"k", {}, std::nullopt}));
        auto loaded = svc_.LoadAuthKeyFromFile(id);
        ASSERT_FALSE(loaded);
        // The id check comes before any file access, so none of these gives the "not found" text
        // and no folder is created.
        EXPECT_EQ(loaded.error().find("auth file not found"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(authDir()));
    for (const char* id : {"with space", "...", ".hidden", "ünï", "a..b"})
        EXPECT_TRUE(IsPlainFileName(id)) << id;
}

TEST_F(ServiceContextTest, LoadFailuresAreTellable) {
    auto missing = svc_.LoadAuthKeyFromFile("ghost");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "auth file not found for device: ghost");

    // A folder named "dir.json" exists, so stat succeeds and the failure comes from reading it.
    fs::create_directories(authDir() / "dir.json");
    auto dir = svc_.LoadAuthKeyFromFile("dir");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().rfind("failed to read auth file: ", 0), 0u) << dir.error();

    writeFile(authDir() / "empty.json", "");
    auto empty = svc_.LoadAuthKeyFromFile("empty");
    ASSERT_FALSE(empty);
    // An empty file is not valid JSON; only an explicit null gives an empty record.
    EXPECT_EQ(empty.error().rfind("failed to unmarshal auth info: ", 0), 0u) << empty.error();

    writeFile(authDir() / "null.json", "null");
    auto null = svc_.LoadAuthKeyFromFile("null");
    ASSERT_TRUE(null) << null.error();
    EXPECT_EQ((*null)->AuthKey, "");
    EXPECT_TRUE((*null)->ExpireTime.IsZero());
}

TEST_F(ServiceContextTest, SaveFailuresAreTellable) {
    // A plain file in the folder's place makes mkdir fail with EEXIST, and stat then shows it is
    // not a directory.
    writeFile(authDir(), "a plain file");
    auto saved = svc_.SaveAuthKeyToFile("dev", AuthInfo{"k", {}, std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to create auth_data directory: mkdir " + authDir().string() + ": not a directory");
    fs::remove(authDir());

    auto tooLate = svc_.SaveAuthKeyToFile("dev", AuthInfo{"k", {253402300800, 0, 0}, std::nullopt});
    ASSERT_FALSE(tooLate);
    EXPECT_EQ(tooLate.error().rfind("failed to marshal auth info: ", 0), 0u) << tooLate.error();
    // Encoding fails before any temporary file exists, so nothing is written.
    EXPECT_FALSE(fs::exists(authDir() / "dev.json"));

    // A name the file system cannot hold fails at the write, and leaves no temporary file.
    auto longName = svc_.SaveAuthKeyToFile(std::string(300, 'n'), AuthInfo{"k", {}, std::nullopt});
    ASSERT_FALSE(longName);
    EXPECT_EQ(longName.error().rfind("failed to write auth file: ", 0), 0u) << longName.error();
    // Only the final name is long, so the temporary file opens fine and the failure comes at the
    // rename. The temporary file is then unlinked, which leaves the folder empty.
    EXPECT_TRUE(fs::is_empty(authDir()));
}

}  // namespace
}  // namespace ardvel::svc
