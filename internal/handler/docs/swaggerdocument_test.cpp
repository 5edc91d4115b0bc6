// The built-in API document against the interface it describes: its members, the three
// operations, their parameters and responses, the definitions and the tags.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "internal/handler/docs/docstexts.h"

namespace ardvel::handler::docs {
namespace {

using json::Kind;
using json::Value;
using Props = std::vector<std::pair<std::string, std::string>>;  // name, type
using Names = std::vector<std::string>;

// Decodes once for the whole run. A failed decode leaves a default Value, so the content tests
// fail on their comparisons, while ParsesWithTheTopLevelMembersInOrder reports the decode error
// itself.
const Value& document() {
    static const Value doc = [] {
        auto decoded = json::DecodeWhole(kSwaggerJson);
        return decoded ? std::move(*decoded) : Value();
    }();
    return doc;
}

// at follows a path of object keys; a missing step gives a null value.
const Value& at(const Value& v, std::initializer_list<std::string_view> keys) {
    // One shared result for any missing step lets callers chain lookups with no null checks, and
    // the reference stays valid.
    static const Value kMissing;
    const Value* cur = &v;
    for (auto key : keys) {
        cur = cur->Find(key);
        if (cur == nullptr) return kMissing;
    }
    return *cur;
}

// The placeholder matches no expected text, so a value of the wrong kind fails its comparison with
// a readable result.
std::string str(const Value& v) { return v.kind() == Kind::String ? v.text() : "<not a string>"; }

// Keeps the members' order, so a comparison with Names checks the order of keys, not just which
// keys exist.
Names keysOf(const Value& v) {
    Names out;
    for (const auto& [k, _] : v.members()) out.push_back(k);
    return out;
}

// nullopt for anything that is not an array keeps "absent" apart from an empty list, which
// checkSchema's required argument depends on.
std::optional<Names> stringList(const Value& v) {
    if (v.kind() != Kind::Array) return std::nullopt;
    Names out;
    for (const auto& item : v.items()) out.push_back(str(item));
    return out;
}

// Pairs each property name with its "type" string, in document order; a schema without
// "properties" gives an empty list.
Props propsOf(const Value& schema) {
    Props out;
    for (const auto& [k, p] : at(schema, {"properties"}).members()) out.emplace_back(k, str(at(p, {"type"})));
    return out;
}

// checkSchema compares an object schema with the expected properties and required list
// (nullopt: the schema has no required list) and checks every property's description and,
// for inline schemas, that its example has the property's type.
void checkSchema(const Value& schema, const Props& props, const std::optional<Names>& required,
                 bool withExamples) {
    // When a required list exists, it must sit between "type" and "properties".
    const Names members = required ? Names{"type", "required", "properties"} : Names{"type", "properties"};
    EXPECT_EQ(keysOf(schema), members);
    EXPECT_EQ(str(at(schema, {"type"})), "object");
    EXPECT_EQ(propsOf(schema), props);
    EXPECT_EQ(stringList(at(schema, {"required"})), required);
    for (const auto& [name, p] : at(schema, {"properties"}).members()) {
        SCOPED_TRACE(name);
        const Value& description = at(p, {"description"});
        EXPECT_TRUE(description.kind() == Kind::String && !description.text().empty());
        const Value* example = p.Find("example");
        if (!withExamples) {
            EXPECT_EQ(example, nullptr) << "definitions carry no example";
            continue;
        }
        ASSERT_NE(example, nullptr);
        // An integer example must be a JSON number whose literal has no fraction or exponent, so 0
        // passes and 0.0 or 1e0 fail; examples of every other type must be strings.
        if (str(at(p, {"type"})) == "integer")
            EXPECT_TRUE(example->kind() == Kind::Number &&
                        example->text().find_first_of(".eE") == std::string::npos);
        else
            EXPECT_EQ(example->kind(), Kind::String);
    }
}

// Expected properties for each schema, in document order, with the type names as the document
// spells them.
const Props kVersionProps = {{"version", "string"},    {"build_time", "string"}, {"git_commit", "string"},
                             {"go_version", "string"}, {"platform", "string"},   {"status", "string"}};
const Props kUpdateReq = {{"device_id", "string"}, {"auth_key", "string"}};
const Props kUpdateResp = {{"status", "string"}, {"error_code", "integer"}, {"msg", "string"}};
const Props kTempReq = {{"agent_id", "string"}, {"device_id", "string"}, {"data", "string"}};
const Props kTempResp = {
    {"status", "string"}, {"error_code", "integer"}, {"data", "string"}, {"msg", "string"}};

struct ResponseCase {
    std::string Code;
    std::string Description;
    std::optional<Props> Schema;
};

struct OperationCase {
    std::string Name;
    std::string Path;
    std::string Method;
    std::string Tag;
    std::string Summary;
    std::string Description;
    std::optional<Props> Body;
    Names Required;
    std::vector<ResponseCase> Responses;
    std::vector<std::pair<std::string, std::string>> FixedExamples;  // property of the 200 answer, literal
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.Method << " " << c.Path; }

// One case per path. Required is checked only when Body is set, and a response with no Schema may
// carry nothing but its description.
const std::vector<OperationCase> kOperations = {
    {"version",
     "/version",
     "get",
     "System",
     "Get service version information",
     "Returns detailed version and build information of the Ardvel",
     std::nullopt,
     {},
     {{"200", "Version information retrieved successfully", kVersionProps}},
     {{"version", "1.0.1"}, {"platform", "darwin/amd64"}, {"status", "running"}}},
    {"update_auth_key",
     "/account/update_auth_key",
     "post",
     "Authentication",
     "Update device authentication key",
     "Updates or sets the authentication key for a specific device",
     kUpdateReq,
     {"device_id", "auth_key"},
     {{"200", "Authentication key updated successfully", kUpdateResp},
      {"400", "Bad request - invalid parameters", std::nullopt},
      {"500", "Internal server error", std::nullopt}},
     {{"status", "success"}, {"error_code", "0"}}},
    {"get_temporary_auth_key",
     "/account/get_temporary_auth_key",
     "post",
     "Authentication",
     "Get temporary authentication key",
     "Retrieves a temporary authentication key for a device",
     kTempReq,
     {"agent_id", "device_id"},
     {{"200", "Temporary authentication key retrieved successfully", kTempResp},
      {"400", "Bad request - invalid parameters", std::nullopt},
      {"404", "Device not found", std::nullopt},
      {"500", "Internal server error", std::nullopt}},
     {{"status", "success"}, {"error_code", "0"}}},
};

TEST(SwaggerDocumentTest, ParsesWithTheTopLevelMembersInOrder) {
    // Decodes again, rather than using document(), so that a failure shows the decoder's error
    // text.
    auto decoded = json::DecodeWhole(kSwaggerJson);
    ASSERT_TRUE(decoded) << decoded.error();
    const Value& doc = document();
    EXPECT_EQ(keysOf(doc), (Names{"swagger", "info", "host", "basePath", "schemes", "consumes", "produces",
                                  "paths", "definitions", "tags"}));
    EXPECT_EQ(str(at(doc, {"swagger"})), "2.0");
    EXPECT_EQ(keysOf(at(doc, {"info"})), (Names{"title", "description", "version", "contact"}));
    EXPECT_EQ(str(at(doc, {"info", "title"})), "Ardvel API");
    EXPECT_EQ(str(at(doc, {"info", "description"})), "Ardvel for authentication and device management");
    EXPECT_EQ(str(at(doc, {"info", "version"})), "1.0.1");
    EXPECT_EQ(keysOf(at(doc, {"info", "contact"})), (Names{"name", "email"}));
    EXPECT_FALSE(str(at(doc, {"info", "contact", "name"})).empty());
    EXPECT_TRUE(std::regex_match(str(at(doc, {"info", "contact", "email"})),
                                 std::regex(R"([^@\s]+@[^@\s]+\.[a-z]+)")));
    EXPECT_TRUE(std::regex_match(str(at(doc, {"host"})), std::regex(R"((localhost|127\.0\.0\.1):60000)")));
    EXPECT_EQ(str(at(doc, {"basePath"})), "/ardvel");
    EXPECT_EQ(stringList(at(doc, {"schemes"})), Names{"http"});
    EXPECT_EQ(stringList(at(doc, {"consumes"})), Names{"application/json"});
    EXPECT_EQ(stringList(at(doc, {"produces"})), Names{"application/json"});
    EXPECT_EQ(keysOf(at(doc, {"paths"})),
              (Names{"/version", "/account/update_auth_key", "/account/get_temporary_auth_key"}));
}

TEST(SwaggerDocumentTest, ListsTheTagsAndReferencesNoDefinition) {
    const Value& tags = at(document(), {"tags"});
    ASSERT_EQ(tags.kind(), Kind::Array);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& t : tags.items()) {
        EXPECT_EQ(keysOf(t), (Names{"name", "description"}));
        got.emplace_back(str(at(t, {"name"})), str(at(t, {"description"})));
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"System", "System information and status endpoints"},
                       {"Authentication", "Authentication and key management endpoints"}}));
    // No "$ref" appears anywhere, so every schema is inline and each definition is checked below
    // as a copy.
    EXPECT_EQ(kSwaggerJson.find("$ref"), std::string_view::npos);
}

class SwaggerOperationTest : public testing::TestWithParam<OperationCase> {};

TEST_P(SwaggerOperationTest, MatchesTheInterface) {
    const auto& c = GetParam();
    const Value& item = at(document(), {"paths", c.Path});
    // Each path item holds exactly one method.
    EXPECT_EQ(keysOf(item), Names{c.Method});
    const Value& op = at(item, {c.Method});
    // "parameters" is expected only for operations with a body, between "description" and
    // "responses".
    Names members = {"tags", "summary", "description"};
    if (c.Body) members.push_back("parameters");
    members.push_back("responses");
    EXPECT_EQ(keysOf(op), members);
    EXPECT_EQ(stringList(at(op, {"tags"})), Names{c.Tag});
    EXPECT_EQ(str(at(op, {"summary"})), c.Summary);
    EXPECT_EQ(str(at(op, {"description"})), c.Description);

    if (c.Body) {
        const Value& params = at(op, {"parameters"});
        ASSERT_EQ(params.kind(), Kind::Array);
        ASSERT_EQ(params.items().size(), 1u);
        const Value& p = params.items()[0];
        EXPECT_EQ(str(at(p, {"name"})), "body");
        EXPECT_EQ(str(at(p, {"in"})), "body");
        // "required" must be the JSON boolean true, not a string.
        EXPECT_TRUE(at(p, {"required"}).kind() == Kind::Bool && at(p, {"required"}).boolean());
        SCOPED_TRACE("request body");
        checkSchema(at(p, {"schema"}), *c.Body, c.Required, true);
    }

    const Value& responses = at(op, {"responses"});
    Names codes;
    for (const auto& r : c.Responses) codes.push_back(r.Code);
    // The response codes must match the table exactly and in order, with no extra codes.
    EXPECT_EQ(keysOf(responses), codes);
    for (const auto& r : c.Responses) {
        SCOPED_TRACE("response " + r.Code);
        const Value& got = at(responses, {r.Code});
        EXPECT_EQ(str(at(got, {"description"})), r.Description);
        if (!r.Schema) {
            EXPECT_EQ(keysOf(got), Names{"description"});
            continue;
        }
        // Response schemas carry no required list, so nullopt requires that key to be absent.
        checkSchema(at(got, {"schema"}), *r.Schema, std::nullopt, true);
    }
}

TEST_P(SwaggerOperationTest, GivesTheFixedExamples) {
    const auto& c = GetParam();
    const Value& op = at(document(), {"paths", c.Path, c.Method});
    const Value& answer = at(op, {"responses", "200", "schema", "properties"});
    for (const auto& [name, want] : c.FixedExamples) {
        const Value& example = at(answer, {name, "example"});
        // Compares literal text, so a numeric example of 0 matches the expected "0".
        EXPECT_EQ(example.text(), want) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, SwaggerOperationTest, testing::ValuesIn(kOperations),
                         [](const auto& info) { return info.param.Name; });

TEST(SwaggerDocumentTest, MarksTheAgentDataOptional) {
    const Value& params = at(document(), {"paths", "/account/get_temporary_auth_key", "post", "parameters"});
    ASSERT_EQ(params.kind(), Kind::Array);
    ASSERT_FALSE(params.items().empty());
    // "data" is left out of the required names for this route, and its description has to say so.
    EXPECT_EQ(str(at(params.items()[0], {"schema", "properties", "data", "description"})),
              "Additional data (optional)");
}

// Each definition repeats an inline schema (checked against the interface above): the
// request body of a key route, or the 200 answer of a route.
struct DefinitionCase {
    std::string Name;
    std::string Path;
    std::string Method;
    // Selects the request body schema instead of the 200 answer's schema.
    bool RequestBody;
};

TEST(SwaggerDocumentTest, DefinitionsRepeatTheInlineSchemasWithoutExamples) {
    const DefinitionCase cases[] = {
        {"UpdateAuthKeyReq", "/account/update_auth_key", "post", true},
        {"UpdateAuthKeyResp", "/account/update_auth_key", "post", false},
        {"GetTemporaryAuthKeyReq", "/account/get_temporary_auth_key", "post", true},
        {"GetTemporaryAuthKeyResp", "/account/get_temporary_auth_key", "post", false},
        {"VersionResp", "/version", "get", false},
    };
    const Value& defs = at(document(), {"definitions"});
    Names names;
    for (const auto& c : cases) names.push_back(c.Name);
    // The definition names must match the table exactly and in order.
    EXPECT_EQ(keysOf(defs), names);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Value& op = at(document(), {"paths", c.Path, c.Method});
        const Value& params = at(op, {"parameters"});
        // Uses the 200 answer's schema for responses, or else the body parameter's schema; an
        // empty parameter list leaves params itself, which has no properties, so the next
        // assertion stops that case.
        const Value& inlineSchema = !c.RequestBody           ? at(op, {"responses", "200", "schema"})
                                    : params.items().empty() ? params
                                                             : at(params.items()[0], {"schema"});
        // Stops two empty schemas from matching without anything being checked.
        ASSERT_FALSE(propsOf(inlineSchema).empty());
        // The required list comes from the inline schema, so the definition must match it, absence
        // included; false means definitions must carry no examples.
        checkSchema(at(defs, {c.Name}), propsOf(inlineSchema), stringList(at(inlineSchema, {"required"})),
                    false);
    }
}

}  // namespace
}  // namespace ardvel::handler::docs
