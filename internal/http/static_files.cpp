/*
 * Answers GET and HEAD requests from a map of files held in memory. StaticFiles builds the map
 * once, and the handler it returns shares that map through a shared_ptr; requests only read it, so
 * they need no lock. Serve takes each request through method, path, lookup, date condition and
 * byte range, and returns at the first step that settles the answer. HttpDate and ParseHttpDate
 * turn clock times into header text and back, both in UTC.
 */
#include "internal/http/static_files.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/http/content_type.h"
#include "internal/http/file_response.h"

namespace quarvel::http {

namespace {

// Holds views only: the map owns its keys, while the file contents stay in the caller's memory.
struct Entry {
  std::string_view bytes;
  std::string_view contentType;
};

struct Tree {
  std::map<std::string, Entry, std::less<>> files;
  std::chrono::system_clock::time_point modTime;  // whole seconds, as HTTP dates carry them
  std::string lastModified;
};

// "/a/./b/../c/" gives "a/c/": the file's key, with the trailing slash of a folder kept.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // Only the last character decides: "/a/b/.." gives "a", which is then looked up as a file and
  // not as a folder.
  const bool folder = path.empty() || path.back() == '/';
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing before it is dropped, so no path climbs above the root: "/../x" gives
      // "x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (const auto part : parts) {
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  // The root stays empty instead of becoming "/", because keys have no leading slash.
  if (folder && !clean.empty()) clean += '/';
  return clean;
}

void Serve(const Tree& tree, const Request& r, ResponseWriter& w) {
  // Set before the first return, so that errors and 304 carry it too.
  w.headers.Set("Cache-Control", "no-cache");
  if (r.method != "GET" && r.method != "HEAD") {
    w.headers.Set("Allow", "GET, HEAD");
    return WriteTextError(w, 405, "405 method not allowed");
  }
  std::string key = CleanPath(r.path);
  if (key.empty() || key.back() == '/') key += "index.html";
  const auto it = tree.files.find(key);
  if (it == tree.files.end()) return WriteTextError(w, 404, "404 page not found");
  const Entry& file = it->second;

  w.headers.Set("Last-Modified", tree.lastModified);
  std::chrono::system_clock::time_point since;
  // An If-None-Match header switches the date condition off. The comparison needs modTime in whole
  // seconds: with a fraction it would be later than the Last-Modified text a client sends back,
  // and 304 would not come for it.
  if (!r.headers.Has("If-None-Match") && ParseHttpDate(r.headers.Get("If-Modified-Since"), since) &&
      tree.modTime <= since) {
    w.status = 304;
    return;
  }
  w.headers.Set("Content-Type", file.contentType);
  w.headers.Set("Accept-Ranges", "bytes");

  std::vector<ByteRange> ranges;
  const std::string_view rangeHeader = r.headers.Get("Range");
  const std::string_view ifRange = r.headers.Get("If-Range");
  std::chrono::system_clock::time_point ifRangeTime;
  // If-Range needs the exact date, not merely a later one. An entity tag does not parse as a date,
  // so it gets the whole file.
  const bool rangeApplies = ifRange.empty() || (ParseHttpDate(ifRange, ifRangeTime) && ifRangeTime == tree.modTime);
  RangeResult result = rangeApplies ? ParseRanges(rangeHeader, file.bytes.size(), ranges) : RangeResult::Whole;
  if (ranges.size() > 1) result = RangeResult::Whole;  // several ranges: the whole file
  if (result == RangeResult::Unsatisfiable) {
    const std::string contentRange = "bytes */" + std::to_string(file.bytes.size());
    WriteTextError(w, 416, "416 requested range not satisfiable");
    w.headers.Set("Content-Range", contentRange);
    return;
  }
  if (result == RangeResult::Part) {
    const ByteRange& range = ranges[0];
    w.status = 206;
    w.headers.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                       std::to_string(file.bytes.size()));
    // Both ends are inclusive: for 2-5 the length is 5 - 2 + 1 = 4 bytes.
    w.body.assign(file.bytes.substr(range.first, range.last - range.first + 1));
    return;
  }
  w.status = 200;
  w.body.assign(file.bytes);
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fixed English names keep the text independent of the process's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool ParseHttpDate(std::string_view text, std::chrono::system_clock::time_point& time) {
  if (text.empty() || text.size() > 64) return false;
  // strptime needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  std::tm tm{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the whole date invalid.
  if (end == nullptr || *end != '\0') return false;
  // Only the seconds that the clock can hold (about the years 1678 to 2261).
  using Clock = std::chrono::system_clock;
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  const std::time_t seconds = timegm(&tm);
  // Checked before from_time_t, whose conversion to the clock's finer unit would overflow. With
  // 64-bit nanoseconds the limit is 9223372036, and the last second of the year 9999 is
  // 253402300799.
  if (seconds >= kLimit || seconds <= -kLimit) return false;
  time = Clock::from_time_t(seconds);
  return true;
}

Handler StaticFiles(std::span<const StaticFile> files, std::chrono::system_clock::time_point modTime) {
  auto tree = std::make_shared<Tree>();
  // Paths are stored as given, so they must already have the form CleanPath produces. When a path
  // occurs twice, the later file wins.
  for (const auto& file : files) tree->files[std::string(file.path)] = {file.bytes, ContentTypeByName(file.path)};
  tree->modTime = std::chrono::floor<std::chrono::seconds>(modTime);
  tree->lastModified = HttpDate(tree->modTime);
  return [tree](Request& r, ResponseWriter& w) { Serve(*tree, r, w); };
}

}  // namespace quarvel::http
