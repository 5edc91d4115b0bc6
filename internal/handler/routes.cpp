#include "internal/handler/routes.h"

#include "internal/handler/versionhandler.h"

namespace ardvel::handler {

void RegisterHandlers(server::RestServer& server, svc::ServiceContext& svcCtx) {
    (void)svcCtx;  // held by the key service handlers once their slots are filled
    // Each "slot" line is filled, as written, by the change that adds its handler.
    server.AddRoutes({
        // slot: {"POST", "/account/get_temporary_auth_key", account::GetTemporaryAuthKeyHandler(svcCtx)},
        // slot: {"POST", "/account/update_auth_key", account::UpdateAuthKeyHandler(svcCtx)},
    });
    server.AddRoutes({
        {"GET", "/version", VersionHandler},
    });
    server.AddRoutes({
        // slot: {"GET", "/docs/swagger", docs::SwaggerHandler},
        // slot: {"GET", "/docs", docs::SwaggerUIHandler},
    });
}

}  // namespace ardvel::handler
