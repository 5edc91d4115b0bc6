// Fuzzes BindRequest with the method, headers, query and body taken from the input:
//   byte 0: method; byte 1 bit 0: no declared length (chunked);
//   then lines up to an empty line: "?<query>" or "<name>: <value>"; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/bind.h"

namespace {

struct Record {
    std::string AgentID;
    std::string DeviceID;
    std::string Data;
};

struct Field {
    std::string_view Key;
    std::string Record::*Member;
};

constexpr Field kFields[] = {
    {"agent_id", &Record::AgentID}, {"device_id", &Record::DeviceID}, {"data", &Record::Data}};

const Field (&FieldsOf(std::type_identity<Record>))[3] { return kFields; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr const char* kMethods[] = {"POST", "POST", "POST", "GET", "PUT", "post"};
    using namespace ardvel::server;
    Request r;
    r.Method = kMethods[data[0] % 6];
    const bool chunked = data[1] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) break;
        if (line[0] == '?') {
            r.RawQuery = std::string(line.substr(1));
        } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
            r.Headers.Add(std::string(line.substr(0, colon)), std::string(value));
        }
    }
    r.ContentLength = chunked ? -1 : static_cast<std::int64_t>(rest.size());
    r.Body = std::make_unique<StringBodyReader>(std::string(rest));
    Record record;
    auto bound = BindRequest(r, record);
    if (!bound && bound.error().empty()) __builtin_trap();  // every refusal carries a message
    return 0;
}
