#pragma once
// Global settings: the cached report that every area reads, its public part, the custom logo,
// the administrator's update with its clamps and checks, and the external URL of the command line.
//
// Both caches are built on first read and dropped after every committed update. They share one
// settings version, raised by each update before the drop: a read that began before an update
// never stores what it read, so an older record never replaces a newer one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apiV1/modelV1/global.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

class Service;

// The login page's logo as stored; both empty when none is set.
struct CustomLogo {
  std::string Content;
  std::string MimeType;
};

// One record built on first read and dropped after an update, with its lock.
template <class T>
class CachedRecord {
 public:
  // The record, or null when none is cached.
  std::shared_ptr<const T> Get() const {
    tool::ReaderLock read(lock_);
    return record_;
  }
  // The record cached meanwhile if there is one; else built, cached when current() says so
  // (asked under the lock, so that a Drop cannot come between the answer and the store).
  std::shared_ptr<const T> Keep(std::shared_ptr<const T> built, const std::function<bool()>& current) {
    tool::WriterLock write(lock_);
    if (record_) return record_;
    if (current()) record_ = built;
    return built;
  }
  void Drop() {
    tool::WriterLock write(lock_);
    record_.reset();
  }

 private:
  mutable tool::SharedMutex lock_;
  std::shared_ptr<const T> record_ GUARDED_BY(lock_);
};

struct GlobalSettingsCache {
  std::atomic<std::uint64_t> version{0};
  CachedRecord<model::GlobalReport> globalReport;
  CachedRecord<CustomLogo> customLogo;
};

// Never fails: when the settings row cannot be read the store's seed values are answered (and
// not cached). A timeout of 0 or less means that runs have no deadline by default.
std::shared_ptr<const model::GlobalReport> ReadGlobalReport(Service& s);
model::PublicGlobalReport ReadPublicGlobalReport(Service& s);
// Fails when the settings row cannot be read.
std::shared_ptr<const CustomLogo> ReadCustomLogo(Service& s);
// Clamps the numbers, checks the unit, the external URL and the logo, stores, drops the caches and
// resizes the connection pools; answers the stored settings.
std::shared_ptr<const model::GlobalReport> UpdateGlobalEdit(Service& s, model::GlobalEdit edit);
// Stores the external URL given on the command line, if any.
void UpdateGlobalExternalUrlFromServerConfig(Service& s);

// "http" or "https" (any case), "://", an authority, and nothing after it.
bool IsValidExternalUrl(std::string_view url);
// The logo's type by its first bytes: "image/png", "image/jpeg", "image/svg+xml" for a text that
// starts with "<?xml" after white space; empty for anything else.
std::string SniffLogoMimeType(std::string_view content);

}  // namespace quarvel::service
