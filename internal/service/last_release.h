#pragma once
// The release check: once at start and then 24 hours after the end of each check, a GET of the
// release-information address (a setting) whose answer, when it is 200 and its trimmed body reads
// "v<major>.<minor>.<patch>", becomes the latest release version. Any other answer or a failure
// keeps the version found before.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "internal/tool/context.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

class Service;

// The release-information address: QUARVEL_RELEASE_URL when set, else the maker's address.
std::string DefaultLastReleaseUrl();

// Runs a job at once and then a fixed delay after the end of each run, on a thread of its own,
// until stopped; Stop ends a run in progress through its context and waits for the thread.
class LastReleaseCheckTimer {
 public:
  ~LastReleaseCheckTimer() { Stop(); }
  void Start(std::chrono::seconds delay, std::function<void(const tool::Context&)> job);
  void Stop();

 private:
  tool::Context ctx_;
  std::thread thread_;
};

struct LastRelease {
  std::string url = DefaultLastReleaseUrl();
  tool::SharedMutex lastReleaseLock;
  std::optional<std::string> lastReleaseVersion GUARDED_BY(lastReleaseLock);
  LastReleaseCheckTimer lastReleaseCheckTimer;
};

// One check (10 s at most, ended early when ctx ends).
void LastReleaseCheck(Service& s, const tool::Context& ctx = tool::Context());
// The latest release version found; none until a check succeeded.
std::optional<std::string> LastReleaseVersion(Service& s);
// Arms the timer with no delay (the service's start), and stops it (the service's close).
void StartLastReleaseChecker(Service& s);
void StopLastReleaseChecker(Service& s);

}  // namespace quarvel::service
