/*
 * Rewrites the values of a fixed list of encrypted columns under a new encryption, all through one
 * transaction. ReEncryptSecrets opens it, hands it to ReEncryptColumn for one column after
 * another, then runs the optional hook and commits. Failures of the database, of decrypt and of
 * encrypt are rethrown with a prefix at each level, so a message names the column first, then the
 * row, then the cause.
 */
#include "internal/store/reencrypt.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/service/serviceerror/error.h"

namespace quarvel::store {
namespace {

// These names are joined into the SQL text and not bound, so they must stay constants and never
// come from input.
struct SecretColumn {
  const char* table;
  const char* idColumn;
  const char* column;
};

// Every secret column, in the order in which they are processed.
constexpr SecretColumn kSecretColumns[] = {
    {"auth_provider", "auth_provider_id", "encrypted_oidc_auth_provider_client_secret"},
    {"credential", "credential_id", "encrypted_password"},
    {"credential", "credential_id", "encrypted_private_key"},
    {"credential", "credential_id", "encrypted_passphrase"},
    {"database", "database_id", "encrypted_database_password"},
    {"project", "project_id", "encrypted_github_integration_api_token"},
    {"project", "project_id", "encrypted_gitlab_integration_api_token"},
    {"project", "project_id", "encrypted_jira_integration_api_token"},
    {"project", "project_id", "encrypted_linear_integration_api_token"},
    {"project", "project_id", "encrypted_telegram_integration_api_token"},
    {"project", "project_id", "encrypted_youtrack_integration_api_token"},
    {"project", "project_id", "encrypted_ntfy_integration_access_token"},
    {"webhook", "webhook_id", "encrypted_webhook_secret"},
    {"notifier", "notifier_id", "encrypted_webhook_notifier_url"},
    {"notifier", "notifier_id", "encrypted_email_notifier_smtp_password"},
    {"calendar", "calendar_id", "encrypted_url_path"},
};

void ReEncryptColumn(Tx& tx, const SecretColumn& c, const entity::DecryptFunc& decrypt, const entity::EncryptFunc& encrypt) {
  const std::string table(c.table), id(c.idColumn), column(c.column);
  // Every row is read before the first update.
  std::vector<std::pair<std::string, entity::EncryptedSecret>> rows;
  try {
    // NULL means that no secret is set and stays NULL. An empty string is not NULL and does go
    // through decrypt.
    tx.Query("SELECT " + id + " AS id, " + column + " AS value FROM " + table + " WHERE " + column + " IS NOT NULL", {},
             [&](const Row& row) { rows.emplace_back(row.Text(0), row.Text(1)); });
  } catch (...) {
    // Wrap is given only the prefix and adds the cause from the exception in flight, so it belongs
    // inside a catch block.
    throw Wrap("select");
  }
  if (rows.empty()) return;
  const std::string update = "UPDATE " + table + " SET " + column + " = :value WHERE " + id + " = :id";
  for (const auto& [rowId, stored] : rows) {
    std::string clear;
    try {
      clear = decrypt(stored);
    } catch (...) {
      // The message carries the row id, never the stored or clear value.
      throw Wrap("decrypt row " + rowId);
    }
    entity::EncryptedSecret next;
    try {
      next = encrypt(clear);
    } catch (...) {
      throw Wrap("encrypt row " + rowId);
    }
    try {
      tx.Exec(update, {{"value", std::move(next)}, {"id", rowId}});
    } catch (...) {
      throw Wrap("update row " + rowId);
    }
  }
}

}  // namespace

void ReEncryptSecrets(Store& s, const entity::DecryptFunc& decrypt, const entity::EncryptFunc& encrypt,
                      const std::function<void()>& beforeCommit) {
  // An exception from here on destroys the transaction without a commit, which drops the updates
  // made so far.
  std::unique_ptr<Tx> tx;
  try {
    tx = s.BeginTxn();
  } catch (...) {
    throw Wrap("Unable to begin transaction");
  }
  for (const SecretColumn& c : kSecretColumns) {
    try {
      ReEncryptColumn(*tx, c, decrypt, encrypt);
    } catch (...) {
      throw Wrap(std::string("Unable to re-encrypt ") + c.table + "." + c.column);
    }
  }
  // An empty std::function would throw when called, hence the test. An exception of the hook
  // leaves without a prefix.
  if (beforeCommit) beforeCommit();
  try {
    tx->Commit();
  } catch (...) {
    throw Wrap("Unable to commit transaction");
  }
}

}  // namespace quarvel::store
