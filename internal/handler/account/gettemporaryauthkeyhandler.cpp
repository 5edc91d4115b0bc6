/*
 * Builds the temporary-key route handler. It binds the body into the request type and reports a
 * binding failure through WriteError; otherwise it runs a new logic object for the request and
 * writes its answer as JSON.
 */
#include "internal/handler/account/gettemporaryauthkeyhandler.h"

#include "internal/logic/account/gettemporaryauthkeylogic.h"
#include "internal/types/types.h"
#include "server/bind.h"
#include "server/jsonwriter.h"

namespace ardvel::handler::account {

server::Handler GetTemporaryAuthKeyHandler(svc::ServiceContext& svcCtx) {
    // Captures the context by reference, so it must outlive the returned handler.
    return [&svcCtx](server::ResponseWriter& w, server::Request& r) {
        types::GetTemporaryAuthKeyReq req;
        if (auto bound = server::BindRequest(r, req); !bound)
            return server::WriteError(r.Context(), w, bound.error());
        auto logic = logic::account::NewGetTemporaryAuthKeyLogic(r.Context(), svcCtx);
        server::OkJsonCtx(r.Context(), w, logic.GetTemporaryAuthKey(req));
    };
}

}  // namespace ardvel::handler::account
