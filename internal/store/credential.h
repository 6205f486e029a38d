#pragma once
// Credentials: named secrets with which the server logs in to nodes. Nodes and node sources
// that name a deleted credential keep no credential (the foreign keys set theirs to NULL).
#include <cstdint>
#include <vector>

#include "apiV1/modelV1/credentials.h"
#include "internal/store/entity/credential.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Ordered by name; a filter with only an id reads the report of one credential.
std::vector<entity::CredentialReportEntity> ReadCredentialReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialFilter& filter);
std::int64_t ReadCredentialReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialFilter& filter);
// The row with its encrypted secrets; ErrItemNotFound when there is none.
entity::CredentialEntity ReadCredentialEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::CredentialId& id);
void CreateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e);
// Writes the name, the three secrets and update_ts; the type and creation_ts never change.
void UpdateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e);
void DeleteCredentialEntity(Store& s, Tx* tx, const model::CredentialId& id);

}  // namespace quarvel::store
