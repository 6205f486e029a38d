#pragma once
// Re-encryption of every stored secret, for a change of the secret encryption mode or key.
#include <functional>

#include "internal/store/entity/secret_functions.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Turns every stored secret of every table into clear text with decrypt and stores it again
// through encrypt, in one write transaction of its own: either every secret changes or none does.
// beforeCommit, when given, runs after the last update and before the commit; its failure rolls
// everything back (the encrypt command writes the new key to disk there).
void ReEncryptSecrets(Store& s, const entity::DecryptFunc& decrypt, const entity::EncryptFunc& encrypt,
                      const std::function<void()>& beforeCommit = {});

}  // namespace quarvel::store
