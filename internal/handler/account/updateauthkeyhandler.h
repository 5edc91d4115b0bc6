// UpdateAuthKeyHandler serves POST /account/update_auth_key.
#pragma once

#include "internal/svc/servicecontext.h"
#include "server/http.h"

namespace ardvel::handler::account {

server::Handler UpdateAuthKeyHandler(svc::ServiceContext& svcCtx);

}  // namespace ardvel::handler::account
