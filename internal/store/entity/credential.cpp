/*
 * Converts credential rows to API records and copies request fields into them. Both report fillers
 * must give the same three fields, whichever row type was read.
 */
#include "internal/store/entity/credential.h"

namespace quarvel::entity {

model::Credential CredentialEntity::Fill() const {
  return model::Credential{CredentialId, CreationTs, UpdateTs, CredentialType, Name};
}

model::CredentialReport CredentialEntity::FillCredentialReport() const {
  return model::CredentialReport{CredentialId, CredentialType, Name};
}

void CredentialEntity::LoadNew(const model::CredentialNew* x) {
  if (x == nullptr) return;
  // The type is taken on creation only; LoadEdit leaves it alone.
  CredentialType = x->credentialType;
  Name = x->name;
}

void CredentialEntity::LoadEdit(const model::CredentialEdit* x) {
  if (x == nullptr) return;
  Name = x->name;
}

model::CredentialReport CredentialReportEntity::Fill() const {
  return model::CredentialReport{CredentialId, CredentialType, Name};
}

}  // namespace quarvel::entity
