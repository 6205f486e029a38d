#pragma once
// The SSH private keys that credentials hold: PEM or OpenSSH form, RSA, ECDSA or Ed25519.
#include <optional>
#include <string>

namespace quarvel::sshManager {

// Throws (with the parser's reason) unless the key opens exactly as asked: without a passphrase a
// key must be unprotected; with one it must be protected and open with it. A passphrase given for
// an unprotected key is refused, since the library would silently ignore it.
void CheckPrivateKey(const std::string& key, const std::optional<std::string>& passphrase);

}  // namespace quarvel::sshManager
