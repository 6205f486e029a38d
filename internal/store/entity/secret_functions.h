#pragma once
// The encrypt and decrypt functions that the service hands to the row records' mapping
// functions: clear text to stored form and back, under the configured encryption.
#include <functional>
#include <string>

#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

using EncryptFunc = std::function<EncryptedSecret(const std::string& clearText)>;
using DecryptFunc = std::function<std::string(const EncryptedSecret& stored)>;

}  // namespace quarvel::entity
