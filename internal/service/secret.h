#pragma once
// Secrets under the configured encryption. Failures are logged with their cause and replaced by
// fixed errors, so that no detail of a secret reaches a caller.
#include <optional>
#include <string>
#include <string_view>

#include "internal/service/service.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::service {

// "Unable to encrypt a secret" on failure.
entity::EncryptedSecret EncryptSecret(const Service& s, const std::string& clearText);
// EncryptSecret whose failure is also logged at WARN with the caller's message.
entity::EncryptedSecret EncryptSecretOrWarn(const Service& s, const std::string& clearText, std::string_view warning);
// "Unable to decrypt a secret" on failure.
std::string DecryptSecret(const Service& s, const entity::EncryptedSecret& stored);
// No text (and no failure) for an absent secret; otherwise DecryptSecret, its failure unchanged.
std::optional<std::string> DecryptNullEncyptedSecretToJson(const Service& s, const std::optional<entity::EncryptedSecret>& stored);

}  // namespace quarvel::service
