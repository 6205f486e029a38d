#pragma once
// Auth providers: the login page's list, the provider of every user and team, the SCIM token digest.
#include <cstdint>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/auth_provider.h"
#include "internal/store/store.h"

namespace quarvel::store {

std::vector<entity::AuthProviderReportEntity> ReadAuthProviderReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                             const model::AuthProviderFilter& filter);
std::int64_t ReadAuthProviderReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderFilter& filter);
std::vector<entity::AuthProviderEntity> ReadAuthProviderEntities(Store& s, Tx* tx, const model::AuthProviderFilter& filter);
entity::AuthProviderEntity ReadAuthProviderEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& id);
void CreateAuthProviderEntity(Store& s, Tx* tx, const entity::AuthProviderEntity& e);
// The type, the external-id matching claim and creation_ts never change.
void UpdateAuthProviderEntity(Store& s, Tx* tx, const entity::AuthProviderEntity& e);
// Its users and teams go with it; the caller then rebuilds every effective project role.
void DeleteAuthProviderEntity(Store& s, Tx* tx, const model::AuthProviderId& id);

}  // namespace quarvel::store
