/*
 * Registers every route of the service in three AddRoutes calls. The two POST key routes get
 * handlers built here around the shared service context. The version route takes a plain function,
 * and the documentation routes take handlers built once.
 */
#include "internal/handler/routes.h"

#include "internal/handler/account/gettemporaryauthkeyhandler.h"
#include "internal/handler/account/updateauthkeyhandler.h"
#include "internal/handler/docs/swaggerhandler.h"
#include "internal/handler/versionhandler.h"

namespace ardvel::handler {

void RegisterHandlers(server::RestServer& server, svc::ServiceContext& svcCtx) {
    server.AddRoutes({
        {"POST", "/account/get_temporary_auth_key", account::GetTemporaryAuthKeyHandler(svcCtx)},
        {"POST", "/account/update_auth_key", account::UpdateAuthKeyHandler(svcCtx)},
    });
    server.AddRoutes({
        {"GET", "/version", VersionHandler},
    });
    server.AddRoutes({
        {"GET", "/docs/swagger", docs::SwaggerHandler()},
        {"GET", "/docs", docs::SwaggerUIHandler()},
    });
}

}  // namespace ardvel::handler
