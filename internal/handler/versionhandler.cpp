/*
 * Encodes the GET /version answer as a JSON object of six string members in a fixed order. The
 * handler fills the record from the version logic, with the status "running", and passes it to the
 * shared success writer.
 */
#include "internal/handler/versionhandler.h"

#include "base/json.h"
#include "internal/logic/versionlogic.h"
#include "server/jsonwriter.h"

namespace ardvel::handler {
namespace {

void appendMember(std::string& out, std::string_view key, const std::string& value) {
    // Size 1 means only the opening brace is present, so the first member gets no comma. This is
    // why AppendJson builds into its own string and appends it to out at the end.
    out += out.size() == 1 ? "\"" : ",\"";
    out += key;
    out += "\":";
    json::AppendString(out, value, false);
}

}  // namespace

void AppendJson(std::string& out, const VersionResp& v) {
    std::string obj = "{";
    appendMember(obj, "version", v.Version);
    appendMember(obj, "build_time", v.BuildTime);
    appendMember(obj, "git_commit", v.GitCommit);
    appendMember(obj, "go_version", v.GoVersion);
    appendMember(obj, "platform", v.Platform);
    appendMember(obj, "status", v.Status);
    obj += '}';
    out += obj;
}

void VersionHandler(server::ResponseWriter& w, server::Request&) {
    const logic::VersionInfo info = logic::GetVersionInfo();
    server::OkJson(w, VersionResp{info.Version, info.BuildTime, info.GitCommit, logic::ToolchainName(),
                                  logic::PlatformName(), "running"});
}

}  // namespace ardvel::handler
