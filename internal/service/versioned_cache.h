#pragma once
// The map shared by the project and calendar caches, with its lock. Each entry holds an immutable
// record (`cache`, null for a deleted item) and the version it was built from (`version`: the
// row's update_ts, or the time of the delete): a put never replaces a newer entry, so that a late
// writer cannot bring back older settings or a deleted item. Readers take the record under the
// read lock and use it after releasing it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "internal/tool/mutex.h"

namespace quarvel::service {

template <class Entry>
class VersionedCache {
 public:
  using Map = std::map<std::string, Entry>;

  // Fills the map holding the write lock throughout, so that no reader sees it half filled.
  void Fill(const std::function<void(Map&)>& fill) {
    tool::WriterLock write(lock_);
    fill(map_);
  }

  // Stores the entry unless a newer one is there.
  void Put(const std::string& id, Entry entry) {
    tool::WriterLock write(lock_);
    Entry& current = map_[id];
    if (current.version <= entry.version) current = std::move(entry);
  }

  // The record of the id, or null when there is none.
  auto Read(const std::string& id) const {
    tool::ReaderLock read(lock_);
    const auto found = map_.find(id);
    return found == map_.end() ? decltype(found->second.cache)() : found->second.cache;
  }

  // The version of the id's entry; 0 when there is none.
  std::int64_t Version(const std::string& id) const {
    tool::ReaderLock read(lock_);
    const auto found = map_.find(id);
    return found == map_.end() ? 0 : found->second.version;
  }

 private:
  mutable tool::SharedMutex lock_;
  Map map_ GUARDED_BY(lock_);
};

}  // namespace quarvel::service
