#pragma once
// The sender checks of the forge webhooks: a shared secret, sent as it is (GitLab) or as the
// HMAC-SHA256 of the body (GitHub, Gitea, Forgejo).
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/enums.h"
#include "internal/http/request.h"

namespace quarvel::webhooksrv {

// The HMAC-SHA256 of data under key as 64 lower-case hexadecimal digits. Throws quarvel::Error
// when it cannot be computed.
std::string HmacSha256Hex(std::string_view key, std::string_view data);

// Checks a call to a forge webhook whose secret is not empty: absent when the sender holds the
// secret, else the refusal's message (answered 401). Texts are compared in constant time.
// Throws the failure to compute the HMAC.
std::optional<std::string> CheckForgeSender(model::WebhookType type, std::string_view secret, const http::Headers& headers,
                                            std::string_view body);

}  // namespace quarvel::webhooksrv
