#pragma once
// The store's part of the server configuration: what every program that opens the store from a
// configuration folder (the server, the encrypt command) gives it.
#include "internal/srv/config/server_config.h"
#include "internal/store/store_settings.h"

namespace quarvel::srv {

store::StoreSettings StoreSettingsOf(const config::ServerConfig& config);

}  // namespace quarvel::srv
