// Fuzzes the conditional headers of downloads and static files: the input is the values of
// If-Modified-Since, If-Unmodified-Since, If-Range and Range, separated by NUL bytes. A crash, a
// sanitizer report, an exception, an HTTP date that does not read back the same once written, or
// an answer whose status and body disagree is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/http/file_response.h"
#include "internal/http/static_files.h"

namespace {

using namespace quarvel::http;
using Clock = std::chrono::system_clock;

constexpr std::string_view kContent = "0123456789";
const Clock::time_point kModTime{std::chrono::seconds(1'704'164'645)};  // Tue, 02 Jan 2024 03:04:05 GMT
constexpr const char* kHeaders[] = {"If-Modified-Since", "If-Unmodified-Since", "If-Range", "Range"};

// The file served by ServeFile, once.
int ContentFile() {
  static const int fd = [] {
    const int f = ::memfd_create("content", 0);
    if (f < 0 || ::write(f, kContent.data(), kContent.size()) != static_cast<ssize_t>(kContent.size())) std::abort();
    return f;
  }();
  return fd;
}

// Both ways of serving answer with a status that fits the body.
void CheckAnswer(const ResponseWriter& w, bool unmodifiedSinceRead) {
  switch (w.status) {
    case 200:
      if (w.body != kContent) std::abort();
      break;
    case 206:
      // One range: its bytes, with Content-Range; several: parts that each carry theirs.
      if (w.headers.Get("Content-Type").starts_with("multipart/byteranges")) {
        if (w.body.find("\r\nContent-Range: bytes ") == std::string::npos) std::abort();
      } else if (w.body.empty() || w.headers.Get("Content-Range").empty() ||
                 kContent.find(w.body) == std::string_view::npos) {
        std::abort();
      }
      break;
    case 304:
      if (!w.body.empty()) std::abort();
      break;
    case 412:
      if (!unmodifiedSinceRead) std::abort();
      break;
    case 416:
      break;
    default:
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Request r;
  r.method = "GET";
  r.path = "/a.txt";
  for (const char* name : kHeaders) {
    const std::size_t nul = rest.find('\0');
    const std::string_view value = rest.substr(0, nul);
    if (!value.empty()) r.headers.Set(name, value);
    Clock::time_point time;
    if (ParseHttpDate(value, time)) {
      Clock::time_point again;
      if (!ParseHttpDate(HttpDate(time), again) || again != time) std::abort();
    }
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }

  static const StaticFile files[] = {{"a.txt", kContent}};
  static const Handler staticFiles = StaticFiles(files, kModTime);
  ResponseWriter fromTree;
  staticFiles(r, fromTree);
  CheckAnswer(fromTree, false);

  ResponseWriter fromFile;
  ServeFile(r, fromFile, ContentFile(), "text/plain", kModTime);
  CheckAnswer(fromFile, true);
  return 0;
}
