// The request handling chain: the links that every routed request passes, built once per
// route from the settings.
#pragma once

#include <memory>
#include <string>

#include "server/http.h"
#include "settings/restconf.h"

namespace ardvel::server {

// SetUpServiceHooks runs the parts of server construction that belong to the chain and
// its side services, after the log output is set up: the run mode, the tracing agent (and its
// shutdown listener), the report writer of MetricsUrl. Called once by RestServer::MustNew.
void SetUpServiceHooks(const settings::RestConf& conf);

// ChainBuilder holds the state the links share across routes (statistics, load shedder,
// metrics) and builds each route's chain when the server binds its routes.
class ChainBuilder {
public:
    explicit ChainBuilder(const settings::RestConf& conf);
    ~ChainBuilder();
    ChainBuilder(const ChainBuilder&) = delete;
    ChainBuilder& operator=(const ChainBuilder&) = delete;

    // Build wraps a route's handler in the links its settings switch on.
    Handler Build(const Route& route);
    // BuildNotFound wraps the not-found answer in the links an unmatched request passes:
    // trace (always) and the access log (when switched on).
    Handler BuildNotFound(Handler notFound);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ardvel::server
