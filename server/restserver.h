// RestServer: the HTTP server object of the entry point, made from RestConf.
#pragma once

#include <memory>
#include <vector>

#include "base/result.h"
#include "server/http.h"
#include "settings/restconf.h"

namespace ardvel::server {

class RestServer {
public:
    // MustNew sets up, in order: the log output (on failure: the entry on standard error, the
    // severe record, exit status 1), the run mode, the side services and tracing agent, the
    // stop timing, the report writer, the request engine and an empty router.
    static std::unique_ptr<RestServer> MustNew(const settings::RestConf& conf);
    ~RestServer();

    // AddRoutes records one route group; routes are bound when Start runs.
    void AddRoutes(std::vector<Route> group);

    // Start binds every route in its chain, listens and serves until the graceful stop has
    // shut the server down. It fails when the address cannot be listened on, a certificate
    // cannot be read or a route is refused.
    Result<void> Start();

    // Stop closes the log output.
    void Stop();

    // Ready is the readiness flag of the server: set once the server listens, cleared by its
    // shutdown listener. The health registry of the side services reads it.
    bool Ready() const;

private:
    struct Impl;
    explicit RestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ardvel::server
