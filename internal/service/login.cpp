#include "internal/service/login.h"

#include <thread>

#include "internal/service/serviceerror/sentinels.h"
#include "internal/store/auth_provider.h"
#include "internal/store/execution.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using Clock = std::chrono::steady_clock;

// Compared against when the name is unknown, so that an unknown name costs what a wrong
// password costs. Its password is never asked for.
const std::string& DummyPasswordHash() {
  static const std::string hash = entity::HashPassword(tool::CreateUlid());
  return hash;
}

// Drops the entries whose time is past the window; the caller holds the lock.
void Prune(FailedLoginMap& m, Clock::time_point now) {
  while (!m.recorded.empty() && m.recorded.front().first + kFailedLoginDelay < now) {
    const auto& [time, key] = m.recorded.front();
    const auto it = m.lastFailure.find(key);
    if (it != m.lastFailure.end() && it->second == time) m.lastFailure.erase(it);
    m.recorded.pop_front();
  }
}

// Bounds the memory of the cache: past it, the map starts over.
constexpr std::size_t kMaxCachedCallers = 10000;

// The caller of a token from the cache, else read by readOwner and kept while no write commits.
template <class ReadOwner>
model::BackendUser CachedCaller(Service& s, const std::string& digest, ReadOwner&& readOwner) {
  TokenCallerCache& cache = s.tokenCallers;
  const std::int64_t now = store::NowNanos();
  const std::uint64_t changes = s.store.Changes();
  {
    std::lock_guard lock(cache.lock);
    if (changes > cache.changes) {
      cache.entries.clear();
      cache.changes = changes;
    }
    const auto it = changes == cache.changes ? cache.entries.find(digest) : cache.entries.end();
    if (it != cache.entries.end()) {
      if (!it->second.expiryTs || now < *it->second.expiryTs) return it->second.user;
      cache.entries.erase(it);
    }
  }
  TokenCallerCache::Entry entry;
  {
    const auto tx = s.store.BeginRoTxn();
    const entity::TokenOwnerEntity owner = readOwner(*tx);
    entry.user = owner.FillBackendUser(store::ReadAuthProviderEntity(s.store, tx.get(), owner.AuthProviderId));
    entry.expiryTs = owner.TokenExpiryTs;
  }
  std::lock_guard lock(cache.lock);
  // Kept only when nothing was written since before the read began.
  if (cache.changes == changes && s.store.Changes() == changes) {
    if (cache.entries.size() >= kMaxCachedCallers) cache.entries.clear();
    cache.entries.insert_or_assign(digest, entry);
  }
  return entry.user;
}

}  // namespace

void throttleFailedLogin(Service& s, const std::string& key) {
  FailedLoginMap& m = s.failedLoginMap;
  std::optional<Clock::time_point> previous;
  {
    std::lock_guard lock(m.lock);
    Prune(m, Clock::now());
    if (const auto it = m.lastFailure.find(key); it != m.lastFailure.end()) previous = it->second;
  }
  // The request waits in its own thread and holds no database resource meanwhile.
  if (previous) std::this_thread::sleep_until(*previous + kFailedLoginDelay);
  std::lock_guard lock(m.lock);
  const Clock::time_point now = Clock::now();
  m.lastFailure[key] = now;
  m.recorded.emplace_back(now, key);
}

model::User ReadUserFromUserNameAndPassword(Service& s, const std::string& userName, const std::string& password) {
  std::optional<entity::UserEntity> user;
  entity::AuthProviderEntity provider;
  {
    const auto tx = s.store.BeginRoTxn();
    try {
      user = store::ReadUserEntityFromUserName(s.store, tx.get(), userName);
    } catch (const Error& e) {
      if (!Is(e, serviceerror::ErrItemNotFound)) throw;
    }
    if (user) provider = store::ReadAuthProviderEntity(s.store, tx.get(), user->AuthProviderId);
  }
  if (!user) {
    entity::CheckPassword(DummyPasswordHash(), password);
    throttleFailedLogin(s, "name:" + userName);
    throw Error(serviceerror::ErrItemNotFound);
  }
  if (!entity::CheckPassword(user->InternalHashedPassword.value_or(""), password)) {
    throttleFailedLogin(s, "id:" + user->UserId);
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
