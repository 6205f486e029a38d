#pragma once
// The callers of recently used tokens, by token digest, so that a request need not read them
// again. The whole map holds for one value of Store::Changes only: any committed write (a
// logout, a deleted or disabled user, a changed password or provider, ...) empties it. Its size
// is bounded: past the bound, the map starts over.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "apiV1/modelV1/identity.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

class TokenCallerCache {
 public:
  struct Entry {
    model::BackendUser user;
    std::optional<std::int64_t> expiryTs;  // nanoseconds; none: the token never expires
  };

  // The caller of the digest when the store stands at `changes` commits, at `now` (nanoseconds);
  // none when it is not cached or has expired. A count newer than the entries' empties the map.
  std::optional<model::BackendUser> Find(const std::string& digest, std::uint64_t changes, std::int64_t now) EXCLUDES(mutex_);
  // Keeps the entry read from a store at `readAt` commits, only when it still stands there
  // (`changesNow`) and the map holds for that count.
  void Keep(const std::string& digest, const Entry& entry, std::uint64_t readAt, std::uint64_t changesNow) EXCLUDES(mutex_);

 private:
  tool::Mutex mutex_;
  std::uint64_t changes_ GUARDED_BY(mutex_) = 0;  // the Store::Changes value the entries were read at
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace quarvel::service
