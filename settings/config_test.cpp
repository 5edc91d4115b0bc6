/*
 * Checks LoadConfig end to end against real files in a per-test temporary folder. A parameterized
 * table of cases covers defaults, extensions, key case, required settings, types, allowed values,
 * ranges, durations, optional records, nulls, lists, maps, YAML 1.1 scalars and TOML; each case
 * either checks the filled record or compares the exact error text. Separate tests cover TOML
 * syntax errors, file-system errors, hostile documents, MustLoadConfig's stderr line and exit
 * status, and YamlToJson's scalar conversion on its own.
 */
#include "settings/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "settings/documentjson.h"

namespace ardvel::settings {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// TempDir is a fresh folder for one test's files, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder, so each test works in a folder
    // of its own.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ardvel-config-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Returns the full path, which the tests pass to LoadConfig and substitute for "{path}" in
    // expected errors.
    std::string Write(const std::string& name, const std::string& text) const {
        std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Case {
    // Name also becomes the generated test's name through the last argument of
    // INSTANTIATE_TEST_SUITE_P, so it must be unique and a valid identifier.
    std::string Name;
    // File is a bare file name whose extension decides the format the loader applies.
    std::string File;
    std::string Text;
    std::string Error;  // expected failure ("{path}" stands for the file's path); empty: loads
    // Check runs only after a successful load and may be left empty.
    std::function<void(const RestConf&)> Check = nullptr;
};

// PrintTo makes gtest show the case name instead of dumping the parameter's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

std::string replacePath(std::string s, const std::string& path) {
    // The search resumes after the inserted path, so the path's own text is never rescanned; 6 is
    // the length of "{path}".
    for (auto at = s.find("{path}"); at != std::string::npos; at = s.find("{path}", at + path.size()))
        s.replace(at, 6, path);
    return s;
}

class LoadConfigTest : public testing::TestWithParam<Case> {};

// Each case writes its text to a file named after Case::File, because the extension chooses the
// format, then expects either a load or the exact error text.
TEST_P(LoadConfigTest, LoadsOrFails) {
    const Case& c = GetParam();
    TempDir dir;
    std::string path = dir.Write(c.File, c.Text);
    RestConf conf;
    // This marker lets a failing case prove that LoadConfig left the record unchanged.
    conf.Name = "untouched";
    auto loaded = LoadConfig(path, conf);
    if (c.Error.empty()) {
        ASSERT_TRUE(loaded) << loaded.error();
        if (c.Check) c.Check(conf);
    } else {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), replacePath(c.Error, path));
        EXPECT_EQ(conf.Name, "untouched");  // a failed load leaves the record alone
    }
}

// kMinimal sets just the two required settings, Name and Port, and other cases append to it.
// Numeric edges among the cases: 4294967295 is 2^32 - 1 and loads, 4294967296 is 2^32 and is out
// of range, and 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
const std::string kMinimal = "Name: svc\nPort: 8888\n";

INSTANTIATE_TEST_SUITE_P(
    Files, LoadConfigTest,
    testing::Values(
        // Defaults of a minimal file.
        Case{"minimal_yaml_defaults", "c.yaml", kMinimal, "",
             [](const RestConf& c) {
                 EXPECT_EQ(c.Name, "svc");
                 EXPECT_EQ(c.Port, 8888);
                 EXPECT_EQ(c.Host, "0.0.0.0");
                 EXPECT_EQ(c.Mode, "pro");
                 EXPECT_EQ(c.Log.Mode, "console");
                 EXPECT_EQ(c.Log.Encoding, "json");
                 EXPECT_EQ(c.Log.Level, "info");
                 EXPECT_EQ(c.Log.Path, "logs");
                 EXPECT_EQ(c.Log.Rotation, "daily");
                 EXPECT_TRUE(c.Log.Stat);
                 EXPECT_EQ(c.Log.StackCooldownMillis, 100);
                 EXPECT_EQ(c.Log.Keys.CallerKey, "");  // optional record absent
                 EXPECT_EQ(c.MaxConns, 10000);
                 EXPECT_EQ(c.MaxBytes, 1048576);
                 EXPECT_EQ(c.Timeout, 3000);
                 EXPECT_EQ(c.CpuThreshold, 900);
                 // Every middleware switch defaults to on.
                 const auto& m = c.Middlewares;
                 for (bool on : {m.Trace, m.Log, m.Prometheus, m.MaxConns, m.Breaker, m.Shedding, m.Timeout,
                                 m.Recover, m.Metrics, m.MaxBytes, m.Gunzip})
                     EXPECT_TRUE(on);
                 // Optional records left out stay at zero: the side services stay off.
                 EXPECT_EQ(c.Prometheus.Host, "");
                 EXPECT_EQ(c.Prometheus.Port, 0);
                 EXPECT_FALSE(c.DevServer.Enabled);
                 EXPECT_EQ(c.DevServer.Port, 0);
                 EXPECT_EQ(c.Profiling.ServerAddr, "");
                 // Shutdown was left out, so even its defaults are not applied; compare the
                 // duration_ok case, where a present record receives them.
                 EXPECT_EQ(c.Shutdown.WaitTime, 0ns);
                 EXPECT_TRUE(c.Signature.PrivateKeys.empty());
                 // TelemetryPresent records whether the Telemetry key appeared at all, separately
                 // from the values inside it.
                 EXPECT_FALSE(c.TelemetryPresent);
                 EXPECT_EQ(c.Telemetry.Sampler, 0.0);
                 EXPECT_TRUE(c.TraceIgnorePaths.empty());
             }},
        // Formats by extension, without regard to case.
        Case{"yml", "c.yml", kMinimal, "", [](const RestConf& c) { EXPECT_EQ(c.Port, 8888); }},
        Case{"upper_yaml", "c.YAML", kMinimal, "", [](const RestConf& c) { EXPECT_EQ(c.Port, 8888); }},
        Case{"upper_json", "c.JSON", R"({"Name":"svc","Port":1})", "",
             [](const RestConf& c) { EXPECT_EQ(c.Port, 1); }},
        Case{"conf_extension", "c.conf", kMinimal, "unrecognized file type: {path}"},
        Case{"no_extension", "config", kMinimal, "unrecognized file type: {path}"},
        // Keys without regard to case; values with it.
        Case{"key_case", "c.yaml", "name: svc\nPORT: 1\nlog:\n  level: debug\n  ENCODING: plain\n", "",
             [](const RestConf& c) {
                 // Keys match in any case at every level, but the values "debug" and "plain" are
                 // kept as written.
                 EXPECT_EQ(c.Name, "svc");
                 EXPECT_EQ(c.Port, 1);
                 EXPECT_EQ(c.Log.Level, "debug");
                 EXPECT_EQ(c.Log.Encoding, "plain");
             }},
        Case{"same_key_twice_later_wins", "c.json", R"({"Name":"a","port":1,"Port":2})", "",
             [](const RestConf& c) { EXPECT_EQ(c.Port, 2); }},
        // Required settings, in declaration order.
        Case{"nothing_set", "c.yaml", "Host: x\n", R"(field "Name" is not set)"},
        Case{"no_port", "c.yaml", "Name: svc\n", R"(field "Port" is not set)"},
        Case{"log_checked_before_port", "c.yaml", "Name: svc\nLog: {Level: loud}\n",
             R"(error: value "loud" is not defined in options "[debug info error severe]")"},
        // Types.
        Case{"quoted_port", "c.yaml", "Name: svc\nPort: \"8888\"\n", R"(type mismatch for field "Port")"},
        Case{"number_name", "c.yaml", "Name: 123\nPort: 1\n",
             R"(type mismatch for field "Name", expect "string", actual "number")"},
        Case{"number_bool", "c.json", R"({"Name":"s","Port":1,"Verbose":1})",
             R"(type mismatch for field "Verbose", expect "bool", actual "number")"},
        Case{"quoted_bool", "c.yaml", kMinimal + "Verbose: \"true\"\n",
             R"(type mismatch for field "Verbose")"},
        Case{"number_record", "c.yaml", kMinimal + "Log: 5\n",
             R"(type mismatch for field "Log", expect "struct", actual "number")"},
        Case{"text_record", "c.yaml", kMinimal + "DevServer: on-ish\n",
             R"(type mismatch for field "DevServer")"},
        Case{"bool_int", "c.json", R"({"Name":"s","Port":true})", R"(type mismatch for field "Port")"},
        Case{"fraction_int", "c.yaml", "Name: s\nPort: 1.5\n", R"(parsing "1.5": invalid syntax)"},
        Case{"exponent_int", "c.json", R"({"Name":"s","Port":1e3})", R"(parsing "1e3": invalid syntax)"},
        Case{"huge_int", "c.json", R"({"Name":"s","Port":9223372036854775808})",
             R"(parsing "9223372036854775808": value out of range)"},
        Case{"uint32_bounds", "c.yaml", kMinimal + "Log: {MaxContentLength: 4294967295}\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Log.MaxContentLength, 4294967295u); }},
        Case{"uint32_over", "c.yaml", kMinimal + "Log: {MaxContentLength: 4294967296}\n",
             R"(parsing "4294967296": value out of range)"},
        Case{"uint32_negative", "c.yaml", kMinimal + "Log: {MaxContentLength: -1}\n",
             R"(parsing "-1": invalid syntax)"},
        Case{"real_overflow", "c.json", R"({"Name":"s","Port":1,"Telemetry":{"Sampler":1e999}})",
             R"(parsing "1e999": value out of range)"},
        // Allowed values: exact, and tested before the type.
        Case{"level_verbose", "c.yaml", kMinimal + "Log: {Level: verbose}\n",
             R"(error: value "verbose" is not defined in options "[debug info error severe]")"},
        Case{"level_capital", "c.yaml", kMinimal + "Log: {Level: Info}\n",
             R"(error: value "Info" is not defined in options "[debug info error severe]")"},
        Case{"mode_prod", "c.yaml", kMinimal + "Mode: prod\n",
             R"(error: value "prod" is not defined in options "[dev test rt pre pro]")"},
        Case{"mode_number", "c.json", R"({"Name":"s","Port":1,"Mode":5})",
             R"(error: value "5" is not defined in options "[dev test rt pre pro]")"},
        // Ranges.
        Case{"cpu_1000", "c.yaml", kMinimal + "CpuThreshold: 1000\n", "wrong number range setting"},
        Case{"cpu_negative", "c.yaml", kMinimal + "CpuThreshold: -1\n", "wrong number range setting"},
        Case{"cpu_zero", "c.yaml", kMinimal + "CpuThreshold: 0\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.CpuThreshold, 0); }},
        Case{"cpu_999", "c.yaml", kMinimal + "CpuThreshold: 999\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.CpuThreshold, 999); }},
        Case{"profiling_cpu_range", "c.yaml", kMinimal + "Profiling: {ServerAddr: x, CpuThreshold: 1000}\n",
             "wrong number range setting"},
        // Durations.
        Case{"duration_no_unit", "c.yaml", kMinimal + "Shutdown: {WaitTime: \"10\"}\n",
             R"(time: missing unit in duration "10")"},
        Case{"duration_number", "c.yaml", kMinimal + "Shutdown: {WaitTime: 10}\n",
             "expect string for field Shutdown.WaitTime, but got type number"},
        Case{"duration_unknown_unit", "c.yaml", kMinimal + "Shutdown: {WaitTime: 10d}\n",
             R"(time: unknown unit "d" in duration "10d")"},
        Case{"duration_invalid", "c.yaml", kMinimal + "Signature: {Expiry: x1s, PrivateKeys: []}\n",
             R"(time: invalid duration "x1s")"},
        Case{"duration_ok", "c.yaml", kMinimal + "Shutdown: {WaitTime: 10s}\n", "",
             [](const RestConf& c) {
                 // The text 10s is parsed as a duration; a bare number or a text without a unit
                 // fails, as the cases above show.
                 EXPECT_EQ(c.Shutdown.WaitTime, 10s);
                 EXPECT_EQ(c.Shutdown.WrapUpTime, 1s);  // the record is present: defaults apply
             }},
        // Optional and plain records.
        Case{"devserver_empty", "c.yaml", kMinimal + "DevServer: {}\n", "",
             [](const RestConf& c) {
                 // An empty DevServer record is enough to turn the service on and fill in every
                 // default.
                 EXPECT_TRUE(c.DevServer.Enabled);
                 EXPECT_EQ(c.DevServer.Port, 6060);
                 EXPECT_EQ(c.DevServer.MetricsPath, "/metrics");
                 EXPECT_EQ(c.DevServer.HealthPath, "/healthz");
                 EXPECT_TRUE(c.DevServer.EnableMetrics);
                 EXPECT_TRUE(c.DevServer.EnablePprof);
                 EXPECT_EQ(c.DevServer.HealthResponse, "OK");
             }},
        Case{"prometheus_host", "c.yaml", kMinimal + "Prometheus:\n  Host: 127.0.0.1\n", "",
             [](const RestConf& c) {
                 EXPECT_EQ(c.Prometheus.Host, "127.0.0.1");
                 // Port and Path were not given; they take defaults because Prometheus is present.
                 EXPECT_EQ(c.Prometheus.Port, 9101);
                 EXPECT_EQ(c.Prometheus.Path, "/metrics");
             }},
        Case{"profiling_empty", "c.yaml", kMinimal + "Profiling: {}\n",
             R"(field "Profiling.ServerAddr" is not set)"},
        Case{"profiling_inherits_name", "c.yaml", kMinimal + "Profiling: {ServerAddr: http://p:4040}\n", "",
             [](const RestConf& c) {
                 // Profiling.Name was left out, so it takes the top-level Name "svc".
                 EXPECT_EQ(c.Profiling.Name, "svc");
                 EXPECT_EQ(c.Profiling.UploadRate, 15s);
                 EXPECT_EQ(c.Profiling.CheckInterval, 10s);
                 EXPECT_EQ(c.Profiling.ProfilingDuration, 2min);
                 // The Profiling threshold default, 700, is separate from the top-level default of
                 // 900.
                 EXPECT_EQ(c.Profiling.CpuThreshold, 700);
                 EXPECT_TRUE(c.Profiling.ProfileType.CPU);
                 EXPECT_TRUE(c.Profiling.ProfileType.Goroutines);
                 EXPECT_TRUE(c.Profiling.ProfileType.Memory);
                 EXPECT_FALSE(c.Profiling.ProfileType.Logger);
                 EXPECT_FALSE(c.Profiling.ProfileType.Mutex);
                 EXPECT_FALSE(c.Profiling.ProfileType.Block);
             }},
        Case{"profiling_own_name", "c.yaml", kMinimal + "Profiling: {ServerAddr: a, Name: own}\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Profiling.Name, "own"); }},
        Case{"signature_without_keys", "c.yaml", kMinimal + "Signature: {Strict: true}\n",
             R"(type mismatch for field "Signature.PrivateKeys")"},
        Case{"signature_key_without_file", "c.yaml",
             kMinimal + "Signature:\n  PrivateKeys:\n    - Fingerprint: f\n",
             R"(field "Signature.PrivateKeys[0].KeyFile" is not set)"},
        Case{"signature_element_not_record", "c.yaml", kMinimal + "Signature: {PrivateKeys: [x]}\n",
             "type mismatch"},
        Case{"signature_ok", "c.yaml",
             kMinimal +
                 "Signature:\n  privatekeys:\n    - {fingerprint: f1, keyfile: k1}\n    - {Fingerprint: f2, "
                 "KeyFile: k2}\n",
             "",
             [](const RestConf& c) {
                 // Keys inside the list elements match in any case too. Strict and Expiry were not
                 // given and take their defaults.
                 EXPECT_FALSE(c.Signature.Strict);
                 EXPECT_EQ(c.Signature.Expiry, 1h);
                 // ASSERT stops the check before index 1 is read if fewer entries were filled.
                 ASSERT_EQ(c.Signature.PrivateKeys.size(), 2u);
                 EXPECT_EQ(c.Signature.PrivateKeys[1].Fingerprint, "f2");
                 EXPECT_EQ(c.Signature.PrivateKeys[1].KeyFile, "k2");
             }},
        Case{"signature_keys_as_json_text", "c.yaml",
             kMinimal + "Signature: {PrivateKeys: '[{\"Fingerprint\":\"f\",\"KeyFile\":\"k\"}]'}\n", "",
             [](const RestConf& c) { ASSERT_EQ(c.Signature.PrivateKeys.size(), 1u); }},
        Case{"telemetry_present", "c.yaml", kMinimal + "Telemetry: {}\n", "",
             [](const RestConf& c) {
                 // An empty Telemetry record still counts as present and receives the Sampler and
                 // Batcher defaults.
                 EXPECT_TRUE(c.TelemetryPresent);
                 EXPECT_EQ(c.Telemetry.Sampler, 1.0);
                 EXPECT_EQ(c.Telemetry.Batcher, "jaeger");
                 EXPECT_EQ(c.Telemetry.Name, "");  // supplied later by the tracer, not inherited
             }},
        Case{"telemetry_null", "c.json", R"({"Name":"s","Port":1,"Telemetry":null})", "",
             [](const RestConf& c) { EXPECT_FALSE(c.TelemetryPresent); }},
        Case{"field_keys", "c.yaml", kMinimal + "Log: {FieldKeys: {LevelKey: lvl}}\n", "",
             [](const RestConf& c) {
                 // Only LevelKey is given; the other keys of a present FieldKeys record take their
                 // defaults.
                 EXPECT_EQ(c.Log.Keys.LevelKey, "lvl");
                 EXPECT_EQ(c.Log.Keys.CallerKey, "caller");
                 EXPECT_EQ(c.Log.Keys.TimestampKey, "@timestamp");
             }},
        // Null and empty values.
        Case{"yaml_empty_host", "c.yaml", kMinimal + "Host:\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Host, ""); }},
        Case{"yaml_tilde_host", "c.yaml", kMinimal + "Host: ~\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Host, ""); }},
        Case{"json_null_host", "c.json", R"({"Name":"s","Port":1,"Host":null})",
             R"(field "Host" mustn't be nil)"},
        Case{"json_null_nested_key_alone", "c.json", R"({"Name":"s","Port":1,"Log":{"Level":null}})",
             R"(field "Level" mustn't be nil)"},
        Case{"json_null_log", "c.json", R"({"Name":"s","Port":1,"Log":null})",
             R"(field "Log" mustn't be nil)"},
        Case{"json_null_list", "c.json", R"({"Name":"s","Port":1,"TraceIgnorePaths":null})", "",
             [](const RestConf& c) { EXPECT_TRUE(c.TraceIgnorePaths.empty()); }},
        // Lists of texts.
        Case{"list_elements", "c.yaml", kMinimal + "TraceIgnorePaths: [/a, 5, ~, \"\"]\n", "",
             [](const RestConf& c) {
                 // The number 5 becomes the text "5" and the YAML null becomes an empty text,
                 // while a JSON true in the next case is refused.
                 EXPECT_EQ(c.TraceIgnorePaths, (std::vector<std::string>{"/a", "5", "", ""}));
             }},
        Case{"list_bad_element", "c.json", R"({"Name":"s","Port":1,"TraceIgnorePaths":["/a",true]})",
             "type mismatch"},
        Case{"list_as_json_text", "c.yaml", kMinimal + "TraceIgnorePaths: '[\"/a\",\"/b\"]'\n", "",
             [](const RestConf& c) {
                 // A list given as one text that holds JSON is decoded from that text.
                 EXPECT_EQ(c.TraceIgnorePaths, (std::vector<std::string>{"/a", "/b"}));
             }},
        Case{"list_as_bad_text", "c.yaml", kMinimal + "TraceIgnorePaths: not json\n",
             "fullName: `TraceIgnorePaths`, error: `invalid character 'o' in literal null (expecting 'u')`"},
        Case{"list_as_object", "c.yaml", kMinimal + "TraceIgnorePaths: {a: b}\n",
             R"(type mismatch for field "TraceIgnorePaths")"},
        // Maps keep their keys as written.
        // The key n is the YAML 1.1 word for false, so it becomes the text "false".
        Case{"map_keys_exact", "c.yaml",
             kMinimal + "Telemetry:\n  OtlpHeaders: {X-Api-KEY: v, 1: one, n: 2}\n", "",
             [](const RestConf& c) {
                 // Unlike field keys, map keys keep their capitals, and the numeric key 1 becomes
                 // the text "1".
                 EXPECT_EQ(c.Telemetry.OtlpHeaders, (std::map<std::string, std::string>{
                                                        {"X-Api-KEY", "v"}, {"1", "one"}, {"false", "2"}}));
             }},
        Case{"map_as_json_text", "c.json",
             R"({"Name":"s","Port":1,"Telemetry":{"OtlpHeaders":"{\"a\":\"b\"}"}})", "",
             [](const RestConf& c) {
                 // A map may likewise come as a text that holds JSON.
                 EXPECT_EQ(c.Telemetry.OtlpHeaders, (std::map<std::string, std::string>{{"a", "b"}}));
             }},
        Case{"map_as_bad_text", "c.json", R"({"Name":"s","Port":1,"Telemetry":{"OtlpHeaders":"{a"}})",
             "string: `{a`, error: `invalid character 'a' looking for beginning of object key string`"},
        Case{"map_nested_value", "c.json", R"({"Name":"s","Port":1,"Telemetry":{"OtlpHeaders":{"a":[1]}}})",
             R"(type mismatch for field "Telemetry.OtlpHeaders")"},
        // YAML 1.1 plain scalars.
        Case{"yaml_bool_words", "c.yaml",
             kMinimal +
                 "Verbose: yes\nMiddlewares: {Trace: off, Log: NO, Breaker: N, Gunzip: On, Timeout: y}\n",
             "",
             [](const RestConf& c) {
                 // These are YAML 1.1 word forms: yes, y and On read as true, and off, NO and N
                 // read as false.
                 EXPECT_TRUE(c.Verbose);
                 EXPECT_FALSE(c.Middlewares.Trace);
                 EXPECT_FALSE(c.Middlewares.Log);
                 EXPECT_FALSE(c.Middlewares.Breaker);
                 EXPECT_TRUE(c.Middlewares.Gunzip);
                 EXPECT_TRUE(c.Middlewares.Timeout);
             }},
        Case{"yaml_quoted_stays_text", "c.yaml", "Name: 'yes'\nPort: 1\nHost: \"null\"\n", "",
             [](const RestConf& c) {
                 // Quoting keeps yes and null as plain texts instead of a boolean and a null.
                 EXPECT_EQ(c.Name, "yes");
                 EXPECT_EQ(c.Host, "null");
             }},
        Case{"yaml_bool_to_text", "c.yaml", "Name: on\nPort: 1\n", R"(type mismatch for field "Name")"},
        Case{"yaml_number_forms", "c.yaml",
             "Name: s\nPort: 0x22B8\nMaxConns: 1_000\nTimeout: 0o17\nMaxBytes: 010\n", "",
             [](const RestConf& c) {
                 // 0x22B8 is 2*4096 + 2*256 + 11*16 + 8 = 8888, and the underscore in 1_000 is
                 // dropped.
                 EXPECT_EQ(c.Port, 8888);
                 EXPECT_EQ(c.MaxConns, 1000);
                 // 0o17 is 1*8 + 7 = 15.
                 EXPECT_EQ(c.Timeout, 15);
                 // A leading 0 marks YAML 1.1 octal, so 010 is 8.
                 EXPECT_EQ(c.MaxBytes, 8);
             }},
        Case{"yaml_whole_float_to_int", "c.yaml", "Name: s\nPort: 8888.0\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Port, 8888); }},
        Case{"yaml_real", "c.yaml", kMinimal + "Telemetry: {Sampler: .25}\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Telemetry.Sampler, 0.25); }},
        Case{"yaml_block_scalar", "c.yaml", "Name: |\n  two\n  lines\nPort: 1\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Name, "two\nlines\n"); }},
        Case{"yaml_anchor_alias", "c.yaml", "Name: &n svc\nPort: 1\nProfiling: {ServerAddr: *n}\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Profiling.ServerAddr, "svc"); }},
        Case{"yaml_syntax_error", "c.yaml", "Name: [svc\nPort: 1\n",
             "yaml: line 2, column 5: end of sequence flow not found"},
        // TOML.
        Case{"toml", "c.toml",
             "Name = \"svc\"\nPort = 8888\nTraceIgnorePaths = [\"/a\"]\n[Log]\nLevel = \"error\"\n"
             "[Telemetry]\nSampler = 0.5\nOtlpHeaders = { Authorization = \"b\" }\n[Signature]\n"
             "[[Signature.PrivateKeys]]\nFingerprint = \"f\"\nKeyFile = \"k\"\n",
             "",
             [](const RestConf& c) {
                 // A TOML table, an inline table and an array of tables fill the same record
                 // fields as their YAML forms do.
                 EXPECT_EQ(c.Name, "svc");
                 EXPECT_EQ(c.Port, 8888);
                 EXPECT_EQ(c.Log.Level, "error");
                 EXPECT_TRUE(c.TelemetryPresent);
                 EXPECT_EQ(c.Telemetry.Sampler, 0.5);
                 // at throws when the header is missing, which fails the test instead of reading a
                 // default-constructed entry.
                 EXPECT_EQ(c.Telemetry.OtlpHeaders.at("Authorization"), "b");
                 ASSERT_EQ(c.Signature.PrivateKeys.size(), 1u);
                 EXPECT_EQ(c.Signature.PrivateKeys[0].KeyFile, "k");
                 EXPECT_EQ(c.TraceIgnorePaths, std::vector<std::string>{"/a"});
             }},
        Case{"toml_date_to_text", "c.toml", "Name = 1979-05-27T07:32:00Z\nPort = 1\n", "",
             [](const RestConf& c) { EXPECT_EQ(c.Name, "1979-05-27T07:32:00Z"); }},
        // Top level, trailing text, literal dollars, unknown keys.
        Case{"json_list_top", "c.json", "[1]",
             "string: `[1]`, error: `json: cannot unmarshal array into object`"},
        Case{"yaml_empty_file", "c.yaml", "",
             "string: `\"\"`, error: `json: cannot unmarshal string into object`"},
        Case{"json_empty_file", "c.json", " \n", "string: ` \n`, error: `EOF`"},
        Case{"json_cut_short", "c.json", R"({"Name":"s")",
             "string: `{\"Name\":\"s\"`, error: `unexpected EOF`"},
        Case{"json_trailing_text", "c.json", R"({"Name":"s","Port":1} and then some)", "",
             [](const RestConf& c) { EXPECT_EQ(c.Port, 1); }},
        Case{"dollar_literal", "c.yaml", "Name: ${HOME}\nPort: 1\nHost: $HOST\n", "",
             [](const RestConf& c) {
                 // Dollar forms are kept literally; nothing expands environment variables.
                 EXPECT_EQ(c.Name, "${HOME}");
                 EXPECT_EQ(c.Host, "$HOST");
             }},
        Case{"unknown_keys_ignored", "c.yaml", kMinimal + "Extra: 1\nLog: {Unknown: [1, 2], Level: error}\n",
             "", [](const RestConf& c) { EXPECT_EQ(c.Log.Level, "error"); }}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

// The TOML parser's own wording is not ours to fix: only its prefix and position are.
TEST(LoadConfigTest, TomlSyntaxErrorNamesThePosition) {
    TempDir dir;
    RestConf conf;
    auto loaded = LoadConfig(dir.Write("c.toml", "Name = \nPort = 1\n"), conf);
    ASSERT_FALSE(loaded);
    // rfind starting at position 0 can only match at the start, so this checks that the message
    // begins with the prefix.
    EXPECT_EQ(loaded.error().rfind("toml: line 1, column ", 0), 0u) << loaded.error();
}

TEST(LoadConfigTest, FileErrors) {
    TempDir dir;
    RestConf conf;
    std::string missing = (dir.path() / "missing.conf").string();
    auto r = LoadConfig(missing, conf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "open " + missing + ": no such file or directory");  // read before the type check

    // A folder opens without error but reading it fails, hence "read" rather than "open".
    std::string folder = (dir.path() / "folder.yaml").string();
    fs::create_directory(folder);
    r = LoadConfig(folder, conf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read " + folder + ": is a directory");

    // One byte past the 16 MiB limit, all spaces, so only the size check can fail it.
    std::string huge = dir.Write("huge.json", std::string((16u << 20) + 1, ' '));
    r = LoadConfig(huge, conf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read " + huge + ": file is larger than 16 MiB");

    if (geteuid() != 0) {  // root reads anything
        std::string locked = dir.Write("locked.yaml", kMinimal);
        // Mode 0 makes open fail for a user without root rights, giving the permission error.
        chmod(locked.c_str(), 0);
        r = LoadConfig(locked, conf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "open " + locked + ": permission denied");
    }
}

TEST(LoadConfigTest, HostileDocumentsFailCleanly) {
    TempDir dir;
    RestConf conf;
    struct Hostile {
        std::string File, Text, ErrorStart;
    };
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // a lists 10 scalars, and each of b through k lists 10 aliases of the one before, so k expands
    // to 10^11 scalars; the converter must give up rather than build that.
    for (char c = 'b'; c <= 'k'; c++)
        bomb += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" +
                char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
                char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
    // 100000 open brackets test nesting depth in each format. The junk strings are built with
    // explicit lengths because they contain a NUL byte, where a plain C string would end. The
    // cycle case has an anchor that contains its own alias.
    const Hostile cases[] = {
        {"deep.json", std::string(100000, '['), "string: `[[["},
        {"deep.yaml", std::string(100000, '['), "yaml: "},
        {"deep.toml", "a = " + std::string(100000, '['), "toml: "},
        {"junk.yaml", std::string("\x00\xff\xfe{[:\x01\t- ]", 12), "yaml: "},
        {"junk.json", std::string("\x00\xff\xfe{[:\x01", 7), "string: `"},
        {"junk.toml", std::string("\x00\xff\xfe{[:\x01", 7), "toml: "},
        {"bomb.yaml", bomb, "yaml: document too large once aliases are expanded"},
        {"cycle.yaml", "a: &a [x, *a]\n", "yaml: exceeded max depth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        auto r = LoadConfig(dir.Write(c.File, c.Text), conf);
        ASSERT_FALSE(r);
        // Only the start of each message is compared, because the wording that follows depends on
        // the converter; the failure is printed cut to 200 characters.
        EXPECT_EQ(r.error().substr(0, c.ErrorStart.size()), c.ErrorStart) << r.error().substr(0, 200);
    }
}

TEST(MustLoadConfigTest, FailureLineAndExitStatus) {
    TempDir dir;
    // Name alone leaves the required Port unset, which is the failure the expected line names.
    std::string path = dir.Write("c.yaml", "Name: svc\n");
    RestConf conf;
    // EXPECT_EXIT runs the call in a child process and matches its standard error against this
    // pattern, whose digit groups stand for the local date and time.
    EXPECT_EXIT(MustLoadConfig(path, conf), testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} error: config file " + path +
                    ", field \"Port\" is not set\n$");
}

TEST(MustLoadConfigTest, ReturnsLoadedRecord) {
    TempDir dir;
    RestConf conf;
    MustLoadConfig(dir.Write("c.json", R"({"Name":"s","Port":7})"), conf);
    EXPECT_EQ(conf.Port, 7);
}

TEST(DocumentJsonTest, YamlScalars) {
    struct Scalar {
        std::string Yaml, Json;
    };
    // Mixed case such as tRUE is no boolean word and stays text, and nulls become empty texts. 017
    // is octal 15, but 08 is not valid octal and reads as decimal 8. Keys are converted too, so
    // 0x10 becomes "16" and 1.0 becomes "1". 2^64 - 1 is kept exactly.
    const Scalar cases[] = {
        {"a: yes", R"({"a":true})"},
        {"a: Off", R"({"a":false})"},
        {"a: y", R"({"a":true})"},
        {"a: TRUE", R"({"a":true})"},
        {"a: tRUE", R"({"a":"tRUE"})"},
        {"a: ~", R"({"a":""})"},
        {"a: NULL", R"({"a":""})"},
        {"a:", R"({"a":""})"},
        {"a: '1'", R"({"a":"1"})"},
        {"a: -0x10", R"({"a":-16})"},
        {"a: 0b101", R"({"a":5})"},
        {"a: 017", R"({"a":15})"},
        {"a: 08", R"({"a":8})"},
        {"a: +5", R"({"a":5})"},
        {"a: 1e3", R"({"a":1000})"},
        {"a: 1.50", R"({"a":1.5})"},
        {"a: -.5", R"({"a":-0.5})"},
        {"a: 1e-7", R"({"a":1e-7})"},
        {"a: 1e21", R"({"a":1e+21})"},
        {"a: 18446744073709551615", R"({"a":18446744073709551615})"},
        {"a: 1.2.3", R"({"a":"1.2.3"})"},
        {"a: 0x", R"({"a":"0x"})"},
        {"a: 2001-12-14", R"({"a":"2001-12-14"})"},
        {"1: x", R"({"1":"x"})"},
        {"0x10: x", R"({"16":"x"})"},
        {"1.0: x", R"({"1":"x"})"},
        {"true: x", R"({"true":"x"})"},
        {"a: [1, b, ~]", R"({"a":[1,"b",""]})"},
        {"a: !!str 5", R"({"a":"5"})"},
        {"a: \"<&>\"", R"({"a":"<&>"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Yaml);
        auto got = YamlToJson(c.Yaml);
        ASSERT_TRUE(got) << got.error();
        // Outputs are compared as exact text, so number forms such as 1e+21 and -0.5 are checked
        // along with the structure.
        EXPECT_EQ(*got, c.Json);
    }
    // JSON has no infinity, so .inf must fail rather than yield a number.
    auto inf = YamlToJson("a: .inf");
    EXPECT_FALSE(inf);
}

}  // namespace
}  // namespace ardvel::settings
