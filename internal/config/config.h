// Config is the record the service loads from its configuration file: the server settings.
#pragma once

#include "settings/restconf.h"

namespace ardvel::config {

struct Config : settings::RestConf {};

}  // namespace ardvel::config
