// The request and response records of the key service. Each request record declares its
// fields once, (JSON key, member), and the request binder walks that declaration in order;
// each response record has an AppendJson encoder used by the JSON success writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace ardvel::types {

// TextField names one text member of a request record and the JSON key it is read from.
template <class R>
struct TextField {
    std::string_view Key;
    std::string R::*Member;
};

struct UpdateAuthKeyReq {
    std::string DeviceID;
    std::string AuthKey;
};

struct UpdateAuthKeyResp {
    std::string Status;
    std::int64_t ErrorCode = 0;
    std::string Msg;
};

struct GetTemporaryAuthKeyReq {
    std::string AgentID;
    std::string DeviceID;
    std::string Data;
};

struct GetTemporaryAuthKeyResp {
    std::string Status;
    std::int64_t ErrorCode = 0;
    std::string Data;
    std::string Msg;
};

// The declaration order is the order in which the binder checks the fields.
inline constexpr std::array<TextField<UpdateAuthKeyReq>, 2> FieldsOf(std::type_identity<UpdateAuthKeyReq>) {
    return {{{"device_id", &UpdateAuthKeyReq::DeviceID}, {"auth_key", &UpdateAuthKeyReq::AuthKey}}};
}

inline constexpr std::array<TextField<GetTemporaryAuthKeyReq>, 3> FieldsOf(
    std::type_identity<GetTemporaryAuthKeyReq>) {
    return {{{"agent_id", &GetTemporaryAuthKeyReq::AgentID},
             {"device_id", &GetTemporaryAuthKeyReq::DeviceID},
             {"data", &GetTemporaryAuthKeyReq::Data}}};
}

// AppendJson writes the record as compact JSON, members in field order, every member present.
void AppendJson(std::string& out, const UpdateAuthKeyResp& v);
void AppendJson(std::string& out, const GetTemporaryAuthKeyResp& v);

}  // namespace ardvel::types
