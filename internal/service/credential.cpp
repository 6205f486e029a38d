/*
 * Creates, reads, updates and deletes credentials through the store. Both writes that take input
 * trim the name and pass the request through CheckSecrets, which returns a Secrets holding just
 * what the credential's type uses; StoreSecrets then encrypts those values into the row. Each
 * write commits only after its last store call, so an exception on the way leaves before Commit.
 * Reads turn rows into model objects with Fill.
 */
#include "internal/service/credential.h"

#include <exception>

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/sshManager/private_key.h"
#include "internal/store/credential.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The size is checked after trimming, so surrounding blanks do not count towards the limit: " cred
// " is measured and returned as "cred".
std::string TrimmedName(const std::string& name) {
  std::string trimmed(tool::TrimSpace(name));
  if (trimmed.empty()) throw Error(ErrCredentialNameEmpty);
  CheckNameSize("name", trimmed);
  return trimmed;
}

// The trimmed key; "Credential content is empty" when there is nothing left.
std::string TrimmedKey(const std::optional<std::string>& key) {
  // An absent key and a blank one give the same error; this test must stay ahead of the
  // dereference below.
  if (!key) throw Error(ErrCredentialContentEmpty);
  std::string trimmed(tool::TrimSpace(*key));
  if (trimmed.empty()) throw Error(ErrCredentialContentEmpty);
  CheckTextSize("privateKey", trimmed);
  return trimmed;
}

// Folds any std::exception from the key check into ErrInvalidKeyContent, so the caller learns only
// that the key was refused while the cause goes to the log.
void CheckKey(Service& s, const std::string& key, const std::optional<std::string>& passphrase) {
  try {
    sshManager::CheckPrivateKey(key, passphrase);
  } catch (const std::exception& e) {
    s.log.Warn("Invalid private key content", {{"error", e}});
    throw Error(ErrInvalidKeyContent);
  }
}

// The secrets of a type, checked; an absent one is not given (update: kept).
struct Secrets {
  std::optional<std::string> password;
  std::optional<std::string> privateKey;
  std::optional<std::string> passphrase;
};

// create: every secret of the type is required; update: none is, but a key and its passphrase
// go together.
Secrets CheckSecrets(Service& s, model::CredentialType type, const model::CredentialEdit& edit, bool creation) {
  Secrets secrets;
  switch (type) {
    case model::CredentialType::Password:
      // On update an absent password leaves Secrets empty, which StoreSecrets reads as "keep"; on
      // creation the same absence falls through to the error below.
      if (!edit.password && !creation) break;
      // An empty string is refused on update too, so sending "" cannot clear a stored password.
      // The value is not trimmed: blanks may be part of it.
      if (!edit.password || edit.password->empty()) throw Error(ErrCredentialContentEmpty);
      CheckTextSize("password", edit.password);
      secrets.password = edit.password;
      break;
    case model::CredentialType::Private:
      if (!edit.privateKey && !creation) break;
      secrets.privateKey = TrimmedKey(edit.privateKey);
      // The check gets no passphrase even if the request carries one, so a protected key is
      // refused for this type.
      CheckKey(s, *secrets.privateKey, std::nullopt);
      break;
    case model::CredentialType::PrivatePassphrase:
      // Only when both are absent is an update left alone. A passphrase without a key fails in
      // TrimmedKey, and a key without a passphrase fails on the check after it, because the two
      // are verified against each other.
      if (!edit.privateKey && !edit.passphrase && !creation) break;
      secrets.privateKey = TrimmedKey(edit.privateKey);
      if (!edit.passphrase || edit.passphrase->empty()) throw Error(ErrCredentialContentEmpty);
      CheckTextSize("passphrase", edit.passphrase);
      secrets.passphrase = edit.passphrase;
      CheckKey(s, *secrets.privateKey, secrets.passphrase);
      break;
    case model::CredentialType::Unknown:
      throw Error(ErrUnknownCredentialType);
  }
  return secrets;
}

// Logs the failure under the given message and rethrows the same exception, so the calling write
// ends before its commit.
entity::EncryptedSecret Encrypt(Service& s, const std::string& secret, const char* failure) {
  try {
    return EncryptSecret(s, secret);
  } catch (const std::exception& e) {
    s.log.Warn(failure, {{"error", e}});
    throw;
  }
}

// Replaces the stored secrets that are given.
void StoreSecrets(Service& s, const Secrets& secrets, entity::CredentialEntity& row) {
  // Each column is assigned only when its secret is present; on update the others keep what was
  // read from the store.
  if (secrets.password) row.EncryptedPassword = Encrypt(s, *secrets.password, "Unable to encrypt password");
  if (secrets.privateKey) row.EncryptedPrivateKey = Encrypt(s, *secrets.privateKey, "Unable to encrypt private key");
  if (secrets.passphrase) row.EncryptedPassphrase = Encrypt(s, *secrets.passphrase, "Unable to encrypt passphrase");
}

}  // namespace

model::CredentialReportBundle ReadCredentialReportBundle(Service& s, const tool::Context& ctx, const model::CredentialFilter& filter) {
  tool::TimeTrack track("ReadCredentialReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadCredentialReportEntities(s.store, ctx, tx.get(), filter);
  // The count is handed over as a callable that uses tx, so the transaction has to stay open until
  // MakeBundle returns.
  return MakeBundle<model::CredentialReportBundle>(
      filter, rows, [&] { return store::ReadCredentialReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::CredentialReport ReadCredentialReport(Service& s, const tool::Context& ctx, const model::CredentialId& credentialId) {
  tool::TimeTrack track("ReadCredentialReport", s.log);
  model::CredentialFilter filter;
  filter.credentialId = credentialId;
  const auto rows = store::ReadCredentialReportEntities(s.store, ctx, nullptr, filter);
  // The filtered query gives an empty list for an unknown id, which is turned into the not-found
  // error here.
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Credential ReadCredential(Service& s, const tool::Context& ctx, const model::CredentialId& credentialId) {
  return store::ReadCredentialEntity(s.store, ctx, nullptr, credentialId).Fill();
}

model::Credential CreateCredential(Service& s, model::CredentialNew credential) {
  credential.name = TrimmedName(credential.name);
  // Checked before the transaction is opened, so a refused request never starts one.
  const Secrets secrets = CheckSecrets(s, credential.credentialType, credential, true);

  const auto tx = s.store.BeginTxn();
  entity::CredentialEntity row;
  row.CredentialId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.LoadNew(&credential);
  // Takes the checked Secrets rather than the request, so a secret the type does not use is never
  // encrypted into the row.
  StoreSecrets(s, secrets, row);
  store::CreateCredentialEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Credential UpdateCredential(Service& s, const model::CredentialId& credentialId, model::CredentialEdit edit) {
  edit.name = TrimmedName(edit.name);
  const auto tx = s.store.BeginTxn();
  entity::CredentialEntity row = store::ReadCredentialEntity(s.store, tool::Context::Background(), tx.get(), credentialId);
  // The type comes from the stored row, which is why the row is read, inside the transaction,
  // before the secrets can be checked.
  const Secrets secrets = CheckSecrets(s, row.CredentialType, edit, false);
  row.LoadEdit(&edit);
  StoreSecrets(s, secrets, row);
  row.UpdateTs = tool::NowNs();
  store::UpdateCredentialEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Credential DeleteCredential(Service& s, const model::CredentialId& credentialId) {
  const auto tx = s.store.BeginTxn();
  // Read before deleting, because the deleted record is the return value; an unknown id already
  // throws here.
  const entity::CredentialEntity row = store::ReadCredentialEntity(s.store, tool::Context::Background(), tx.get(), credentialId);
  store::DeleteCredentialEntity(s.store, tx.get(), credentialId);
  tx->Commit();
  return row.Fill();
}

}  // namespace quarvel::service
