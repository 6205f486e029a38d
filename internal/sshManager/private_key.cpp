#include "internal/sshManager/private_key.h"

#include <libssh/libssh.h>

#include "internal/service/serviceerror/error.h"

namespace quarvel::sshManager {
namespace {

// True when the key opens with the passphrase (none: no passphrase at all).
bool Opens(const std::string& key, const char* passphrase) {
  ssh_key parsed = nullptr;
  // No callback: a protected key never prompts for a passphrase.
  const int rc = ssh_pki_import_privkey_base64(key.c_str(), passphrase, nullptr, nullptr, &parsed);
  ssh_key_free(parsed);
  return rc == SSH_OK;
}

}  // namespace

void CheckPrivateKey(const std::string& key, const std::optional<std::string>& passphrase) {
  const bool unprotected = Opens(key, nullptr);
  if (!passphrase) {
    if (!unprotected) throw Error("the key does not parse without a passphrase");
    return;
  }
  if (unprotected) throw Error("the key is not protected by a passphrase");
  if (!Opens(key, passphrase->c_str())) throw Error("the key does not parse with this passphrase");
}

}  // namespace quarvel::sshManager
