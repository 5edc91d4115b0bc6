// GetTemporaryAuthKeyHandler serves POST /account/get_temporary_auth_key.
#pragma once

#include "internal/svc/servicecontext.h"
#include "server/http.h"

namespace ardvel::handler::account {

server::Handler GetTemporaryAuthKeyHandler(svc::ServiceContext& svcCtx);

}  // namespace ardvel::handler::account
