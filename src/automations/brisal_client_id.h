#pragma once

// The Brisal account's client id, read from the runtime tool's configuration file
// ($HOME/.config/brisal/config.json, "/oauth/accessToken", whose second segment carries the claim `cid`).

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace automations {

// Blocking: the client id, or the first failure's text.
using ClientIdReader = std::function<core::Result<std::string>()>;

core::Result<std::string> config_client_id(const core::json::Json& config);
// Reads the file at $HOME/.config/brisal/config.json.
core::Result<std::string> read_brisal_client_id();

} // namespace automations
