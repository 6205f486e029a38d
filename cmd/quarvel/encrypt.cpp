// The `encrypt` command: switches every stored secret to another encryption type (and, for AES,
// to a fresh key), then records the new setting in "config.json".
#include <unistd.h>

#include <optional>
#include <string>

#include "cmd/quarvel/commands.h"
#include "internal/secrettool/secret.h"
#include "internal/srv/store_settings.h"
#include "internal/store/reencrypt.h"
#include "internal/store/store.h"
#include "internal/tool/http_client.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::cmd {
namespace {

// True when a server answers GET "/isalive" with 200 on this host's saved port.
bool checkRunningInstance(const config::ServerConfig& config) {
  tool::HttpRequest request;
  request.url = "http://localhost:" + std::to_string(config.RunPort()) + "/isalive";
  request.timeout = std::chrono::milliseconds(2000);
  try {
    return tool::SendHttpRequest(tool::Context(), request).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int RunEncrypt(config::ServerConfig& config, const std::string& target) {
  const tool::Logger& log = tool::DefaultLogger();
  if (checkRunningInstance(config))
    tool::Fatal(log, "A Quarvel instance is running on port " + std::to_string(config.RunPort()) +
                         ". Please stop it before re-encrypting secrets to avoid database corruption.");

  const std::string current = config.SecretEncryptionType();
  const std::string currentKey(config.AesKey());
  if (target == current && target == secrettool::kSecretPlain) {
    log.Info("Secrets are already encrypted with " + target + ", nothing to do.\n");
    return 0;
  }
  const entity::DecryptFunc decrypt = [&](const entity::EncryptedSecret& stored) {
    return secrettool::DecryptSecret(stored, current, currentKey);
  };
  std::string nextKey;
  if (target == secrettool::kSecretAes) {
    try {
      nextKey = tool::RandomBytes(32);
    } catch (const std::exception& e) {
      tool::Fatal(log, "Unable to generate AES key", {{"error", e}});
    }
  }
  const entity::EncryptFunc encrypt = [&](const std::string& clear) { return secrettool::EncryptSecret(clear, target, nextKey); };

  // The settings to come; a switch to PLAIN keeps the AES section as it is.
  config::ServerEditableConfig nextEditable = config.Editable();
  nextEditable.secretEncryptionType = target;
  if (!nextKey.empty()) nextEditable.aesSecretEncryption = config::AesSecretEncryption{nextKey};
  config::ServerConfig next = config;
  next.SetEditable(nextEditable);

  const std::unique_ptr<store::Store> s = store::Store::New(srv::StoreSettingsOf(config));
  log.Info("Re-encrypting secrets from " + current + " to " + target + "...");
  // The new settings are on disk, synced, before the database commits, and replace "config.json"
  // only after it: whatever fails, the key that opens the stored secrets is never lost.
  std::string prepared;
  try {
    store::ReEncryptSecrets(*s, decrypt, encrypt, [&] { prepared = next.PrepareSave(); });
  } catch (const std::exception& e) {
    if (!prepared.empty()) ::unlink(prepared.c_str());
    s->Close();
    tool::Fatal(log, "Unable to re-encrypt secrets", {{"error", e}});
  }
  log.Info("Save config file", {{"file", config.GetCompleteConfigFilename()}});
  try {
    next.CompleteSave(prepared);
  } catch (const std::exception& e) {
    s->Close();
    // The database already holds the new form: its settings wait in the prepared file.
    tool::Fatal(log, "Unable to save config file", {{"error", e}, {"file", prepared}});
  }
  config.SetEditable(std::move(nextEditable));
  log.Info("Secrets re-encrypted successfully.");
  s->Close();
  return 0;
}

}  // namespace quarvel::cmd
