#pragma once
// Rows of the credential table. The secrets stay in their stored (encrypted) form; no mapping
// ever carries them out into a read record.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/credentials.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

struct CredentialEntity {
  model::CredentialId CredentialId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::CredentialType CredentialType;
  std::string Name;
  std::optional<EncryptedSecret> EncryptedPassword;
  std::optional<EncryptedSecret> EncryptedPrivateKey;
  std::optional<EncryptedSecret> EncryptedPassphrase;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("credential_id", e.CredentialId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("credential_type", e.CredentialType);
    v("name", e.Name);
    v("encrypted_password", e.EncryptedPassword);
    v("encrypted_private_key", e.EncryptedPrivateKey);
    v("encrypted_passphrase", e.EncryptedPassphrase);
  }

  model::Credential Fill() const;
  model::CredentialReport FillCredentialReport() const;
  // Type and name only: the caller encrypts the secrets that the type uses and sets them.
  void LoadNew(const model::CredentialNew* x);
  // Name only: the type and the stored secrets stay unless the caller replaces a secret.
  void LoadEdit(const model::CredentialEdit* x);
};

struct CredentialReportEntity {
  model::CredentialId CredentialId;
  model::CredentialType CredentialType;
  std::string Name;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("credential_id", e.CredentialId);
    v("credential_type", e.CredentialType);
    v("name", e.Name);
  }

  model::CredentialReport Fill() const;
};

}  // namespace quarvel::entity
