/*
 * Keeps token callers in a map that is valid for one commit count at a time; Find moves the map to
 * a newer count, and Keep adds only entries read at the current one.
 */
#include "internal/service/token_caller_cache.h"

namespace quarvel::service {
namespace {

// Bounds the memory of the cache.
constexpr std::size_t kMaxCachedCallers = 10000;

}  // namespace

std::optional<model::BackendUser> TokenCallerCache::Find(const std::string& digest, std::uint64_t changes, std::int64_t now) {
  tool::MutexLock lock(mutex_);
  if (changes > changes_) {
    entries_.clear();
    changes_ = changes;
  }
  // An older count finds nothing and leaves the map alone: at 7 against a map at 9, the entries
  // may not fit the caller's view.
  const auto it = changes == changes_ ? entries_.find(digest) : entries_.end();
  if (it == entries_.end()) return std::nullopt;
  // The expiry instant itself already counts as expired.
  if (!it->second.expiryTs || now < *it->second.expiryTs) return it->second.user;
  entries_.erase(it);
  return std::nullopt;
}

void TokenCallerCache::Keep(const std::string& digest, const Entry& entry, std::uint64_t readAt, std::uint64_t changesNow) {
  tool::MutexLock lock(mutex_);
  // Refuses an entry if a commit happened since it was read, as it may already be stale.
  if (changes_ != readAt || changesNow != readAt) return;
  if (entries_.size() >= kMaxCachedCallers) entries_.clear();
  entries_.insert_or_assign(digest, entry);
}

}  // namespace quarvel::service
