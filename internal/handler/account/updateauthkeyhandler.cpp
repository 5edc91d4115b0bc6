/*
 * Builds the update-key route handler. It binds the body, reports a binding failure through
 * WriteError, and otherwise writes a fresh per-request logic object's answer as JSON.
 */
#include "internal/handler/account/updateauthkeyhandler.h"

#include "internal/logic/account/updateauthkeylogic.h"
#include "internal/types/types.h"
#include "server/bind.h"
#include "server/jsonwriter.h"

namespace ardvel::handler::account {

server::Handler UpdateAuthKeyHandler(svc::ServiceContext& svcCtx) {
    // Captures the context by reference, so it must outlive the handler.
    return [&svcCtx](server::ResponseWriter& w, server::Request& r) {
        types::UpdateAuthKeyReq req;
        if (auto bound = server::BindRequest(r, req); !bound)
            return server::WriteError(r.Context(), w, bound.error());
        auto logic = logic::account::NewUpdateAuthKeyLogic(r.Context(), svcCtx);
        server::OkJsonCtx(r.Context(), w, logic.UpdateAuthKey(req));
    };
}

}  // namespace ardvel::handler::account
