/*
 * Fetches a version text over HTTP and keeps the last valid one in s.lastRelease. A background
 * thread runs the check, sleeps and repeats until its context is cancelled; the check can also be
 * called directly. The lock is taken after the request has ended, so readers do not wait for the
 * network.
 */
#include "internal/service/last_release.h"

#include <cstdlib>

#include "internal/service/service.h"
#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// "v" and three numbers separated by points.
bool IsReleaseVersion(std::string_view text) {
  // "v1.42" fails because no second point follows 42, and "v1.2.3x" fails at the end because "x"
  // is left over.
  if (!text.starts_with('v')) return false;
  text.remove_prefix(1);
  for (int part = 0; part < 3; ++part) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    text.remove_prefix(digits);
    if (part < 2) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

}  // namespace

std::string DefaultLastReleaseUrl() {
  const char* url = std::getenv("QUARVEL_RELEASE_URL");
  // A variable that is set but empty counts as unset.
  return url != nullptr && *url != '\0' ? url : "https://www.quarvel.io/download/version";
}

void LastReleaseCheckTimer::Start(std::chrono::seconds delay, std::function<void(const tool::Context&)> job) {
  // Joins an earlier thread first: assigning to a std::thread that is still joinable terminates
  // the process.
  Stop();
  // Stop has cancelled the old context; with it the new loop would end after one run.
  ctx_ = tool::Context();
  thread_ = std::thread([ctx = ctx_, delay, job = std::move(job)] {
    do {
      job(ctx);
    } while (ctx.SleepFor(delay));
  });
}

void LastReleaseCheckTimer::Stop() {
  // Cancelling comes before the join, which would otherwise wait out the rest of the delay.
  ctx_.Cancel();
  if (thread_.joinable()) thread_.join();
}

void LastReleaseCheck(Service& s, const tool::Context& ctx) {
  // A client of its own (10 s); a version is a few bytes: a longer answer is not one, and is not read further.
  const tool::HttpClient client{.timeout = std::chrono::seconds(10), .maxBodySize = 1024};
  tool::HttpResponse response;
  try {
    response = client.Send(ctx, {.url = s.lastRelease.url, .headers = {{"Accept", "text/plain"}}});
  } catch (const std::exception& e) {
    // A check ended by Stop is not logged as a failure.
    if (!ctx.Cancelled()) s.log.Error("Unable to check last release", {{"error", e}});
    return;
  }
  const std::string_view version = tool::TrimSpace(response.body);
  if (response.status != 200 || !IsReleaseVersion(version)) {
    s.log.Debug("No release version in the answer", {{"status", response.status}});
    return;
  }
  tool::WriterLock write(s.lastRelease.lastReleaseLock);
  s.lastRelease.lastReleaseVersion = std::string(version);
}

std::optional<std::string> LastReleaseVersion(Service& s) {
  tool::ReaderLock read(s.lastRelease.lastReleaseLock);
  return s.lastRelease.lastReleaseVersion;
}

void StartLastReleaseChecker(Service& s) {
  // The thread keeps a reference to s, so it must be stopped before s goes away.
  s.lastRelease.lastReleaseCheckTimer.Start(std::chrono::hours(24), [&s](const tool::Context& ctx) { LastReleaseCheck(s, ctx); });
}

void StopLastReleaseChecker(Service& s) { s.lastRelease.lastReleaseCheckTimer.Stop(); }

}  // namespace quarvel::service
