// Interim chain: routes are served without links until the links land.
#include "server/chain.h"

namespace ardvel::server {

void SetUpServiceHooks(const settings::RestConf&) {}

struct ChainBuilder::State {
    settings::RestConf Conf;
};

ChainBuilder::ChainBuilder(const settings::RestConf& conf) : state_(std::make_unique<State>(State{conf})) {}
ChainBuilder::~ChainBuilder() = default;

Handler ChainBuilder::Build(const Route& route) { return route.Handle; }
Handler ChainBuilder::BuildNotFound(Handler notFound) { return notFound; }

}  // namespace ardvel::server
