#pragma once
// The map operations shared by the project and calendar caches. Each entry holds an immutable
// record (`cache`, null for a deleted item) and the version it was built from (`version`: the
// row's update_ts, or the time of the delete): a put never replaces a newer entry, so that a late
// writer cannot bring back older settings or a deleted item. Readers take the record under the
// read lock and use it after releasing it.
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace quarvel::service {

template <class Entry>
void PutNewerEntry(std::shared_mutex& lock, std::map<std::string, Entry>& map, const std::string& id, Entry entry) {
  std::unique_lock write(lock);
  Entry& current = map[id];
  if (current.version <= entry.version) current = std::move(entry);
}

// The record of the id, or null when there is none.
template <class Entry>
auto ReadEntry(std::shared_mutex& lock, const std::map<std::string, Entry>& map, const std::string& id) {
  std::shared_lock read(lock);
  const auto found = map.find(id);
  return found == map.end() ? decltype(found->second.cache)() : found->second.cache;
}

}  // namespace quarvel::service
