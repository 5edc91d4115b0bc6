// Loading the configuration file (YAML, JSON or TOML, chosen by extension) into RestConf.
#pragma once

#include <string_view>

#include "base/result.h"
#include "settings/restconf.h"

namespace ardvel::settings {

// LoadConfig reads the file at path, converts and checks it, and fills out. On success every
// setting holds its value or default; on failure out is left unchanged and the error holds
// the message to report.
Result<void> LoadConfig(std::string_view path, RestConf& out);

// MustLoadConfig calls LoadConfig; on failure it writes
// "YYYY/MM/DD hh:mm:ss error: config file <path>, <message>" (local time) to standard error
// and ends the process with exit status 1.
void MustLoadConfig(std::string_view path, RestConf& out);

}  // namespace ardvel::settings
