#pragma once
// Credentials: the password or SSH private key (with its passphrase) with which the server logs in
// to nodes. Every secret is encrypted before it is stored and never read back: the records hold
// only the id, the times, the type and the name. The type is fixed at creation; an update that
// leaves a secret out keeps the stored one. A private key must open exactly as its type says
// (sshManager::CheckPrivateKey), else "Invalid key content". No caller is checked here: the API
// lets administrators only.
#include "apiV1/modelV1/credentials.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Sorted by name.
model::CredentialReportBundle ReadCredentialReportBundle(Service& s, const tool::Context& ctx, const model::CredentialFilter& filter);
model::CredentialReport ReadCredentialReport(Service& s, const tool::Context& ctx, const model::CredentialId& credentialId);
model::Credential ReadCredential(Service& s, const tool::Context& ctx, const model::CredentialId& credentialId);
model::Credential CreateCredential(Service& s, model::CredentialNew credential);
model::Credential UpdateCredential(Service& s, const model::CredentialId& credentialId, model::CredentialEdit edit);
// Nodes and node sources that named it lose the reference (a node then uses its source's default).
model::Credential DeleteCredential(Service& s, const model::CredentialId& credentialId);

}  // namespace quarvel::service
