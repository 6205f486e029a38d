#pragma once
// The store's part of the server configuration.
#include "internal/srv/config/server_config.h"
#include "internal/store/store_settings.h"

namespace quarvel::config {

store::StoreSettings StoreSettingsOf(const ServerConfig& config);

}  // namespace quarvel::config
