// RegisterHandlers: the service's route table.
#pragma once

#include "internal/svc/servicecontext.h"
#include "server/restserver.h"

namespace ardvel::handler {

// RegisterHandlers adds the three route groups, in order: the key service, the version
// route, the documentation. The key service handlers hold svcCtx for the life of the process.
void RegisterHandlers(server::RestServer& server, svc::ServiceContext& svcCtx);

}  // namespace ardvel::handler
