#include "internal/service/login.h"

#include "internal/service/serviceerror/common.h"
#include "internal/service/token_caller_cache.h"
#include "internal/store/auth_provider.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// Compared against when the name is unknown, so that an unknown name costs what a wrong
// password costs. Its password is never asked for.
const std::string& DummyPasswordHash() {
  static const std::string hash = entity::HashPassword(tool::CreateUlid());
  return hash;
}

// The caller of a token from the cache, else read by readOwner and kept while no write commits.
template <class ReadOwner>
model::BackendUser CachedCaller(Service& s, const std::string& digest, ReadOwner&& readOwner) {
  const std::uint64_t changes = s.store.Changes();
  if (auto cached = s.tokenCallers->Find(digest, changes, tool::NowNs())) return std::move(*cached);
  TokenCallerCache::Entry entry;
  {
    const auto tx = s.store.BeginRoTxn();
    const entity::TokenOwnerEntity owner = readOwner(*tx);
    entry.user = owner.FillBackendUser(store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), owner.AuthProviderId));
    entry.expiryTs = owner.TokenExpiryTs;
  }
  // Kept only when nothing was written since before the read began.
  s.tokenCallers->Keep(digest, entry, changes, s.store.Changes());
  return entry.user;
}

}  // namespace

model::User ReadUserFromUserNameAndPassword(Service& s, const std::string& userName, const std::string& password,
                                            std::chrono::steady_clock::time_point& failureAnswerAt) {
  std::optional<entity::UserEntity> user;
  entity::AuthProviderEntity provider;
  {
    const auto tx = s.store.BeginRoTxn();
    try {
      user = store::ReadUserEntityFromUserName(s.store, tool::Context::Background(), tx.get(), userName);
    } catch (const Error& e) {
      if (!Is(e, serviceerror::ErrItemNotFound)) throw;
    }
    if (user) provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), user->AuthProviderId);
  }
  if (!user) {
    entity::CheckPassword(DummyPasswordHash(), password);
    failureAnswerAt = s.failedLoginMap.Record("name:" + userName);
    throw Error(serviceerror::ErrItemNotFound);
  }
  if (!entity::CheckPassword(user->InternalHashedPassword.value_or(""), password)) {
    failureAnswerAt = s.failedLoginMap.Record("id:" + user->UserId);
    throw Error(serviceerror::ErrItemNotFound);
  }
  return user->Fill(provider);
}

model::BackendUser ReadBackendUserFromTokenId(Service& s, const std::string& token) {
  return CachedCaller(s, store::TokenDigest(token), [&](store::Tx& tx) { return store::ReadUserEntityFromTokenId(s.store, &tx, token); });
}

model::BackendUser ReadBackendUserFromPersonalAccessToken(Service& s, const std::string& token) {
  const std::string digest = store::TokenDigest(token);
  return CachedCaller(s, digest, [&](store::Tx& tx) { return store::ReadUserEntityFromPersonalAccessTokenHash(s.store, &tx, digest); });
}

}  // namespace quarvel::service
