#include "internal/http/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/http/static_files.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::http {

namespace {

bool ParseNumber(std::string_view text, std::size_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string ContentRange(const ByteRange& range, std::size_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

void ReadAt(int fd, std::size_t offset, std::size_t length, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(std::string("Unable to read the file: ") + std::strerror(errno));
    if (n == 0) throw Error("Unable to read the file: it became shorter");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

OpenFile::OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) error_ = errno;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

RangeResult ParseRanges(std::string_view header, std::size_t size, std::vector<ByteRange>& ranges) {
  ranges.clear();
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeResult::Whole;
  std::string_view list = header.substr(kPrefix.size());
  bool any = false;
  std::size_t total = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = TrimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    any = true;
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return ranges.clear(), RangeResult::Whole;
    const std::string_view from = item.substr(0, dash);
    const std::string_view to = item.substr(dash + 1);
    std::size_t a = 0;
    std::size_t b = 0;
    if (from.empty()) {  // the last b bytes
      if (!ParseNumber(to, b)) return ranges.clear(), RangeResult::Whole;
      if (b == 0 || size == 0) continue;
      ranges.push_back({b >= size ? 0 : size - b, size - 1});
    } else {
      if (!ParseNumber(from, a)) return ranges.clear(), RangeResult::Whole;
      if (to.empty()) b = size == 0 ? 0 : size - 1;
      else if (!ParseNumber(to, b) || b < a) return ranges.clear(), RangeResult::Whole;
      if (a >= size) continue;
      ranges.push_back({a, b >= size ? size - 1 : b});
    }
    total += ranges.back().last - ranges.back().first + 1;
    // Overlapping or repeated ranges would make the answer larger than the file.
    if (total > size) return ranges.clear(), RangeResult::Whole;
  }
  if (!any) return RangeResult::Whole;
  return ranges.empty() ? RangeResult::Unsatisfiable : RangeResult::Part;
}

void ServeFile(const Request& r, ResponseWriter& w, int fd, std::string_view contentType,
               std::chrono::system_clock::time_point modTime) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(std::string("Unable to read the file: ") + std::strerror(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  modTime = std::chrono::floor<std::chrono::seconds>(modTime);  // as HTTP dates carry it
  w.headers.Set("Last-Modified", HttpDate(modTime));
  w.headers.Set("Accept-Ranges", "bytes");

  std::chrono::system_clock::time_point since;
  if (ParseHttpDate(r.headers.Get("If-Unmodified-Since"), since) && modTime > since) {
    w.status = 412;
    return;
  }
  if (!r.headers.Has("If-None-Match") && ParseHttpDate(r.headers.Get("If-Modified-Since"), since) && modTime <= since) {
    w.status = 304;
    return;
  }
  const std::string_view ifRange = r.headers.Get("If-Range");
  std::chrono::system_clock::time_point ifRangeTime;
  const bool rangeApplies = ifRange.empty() || (ParseHttpDate(ifRange, ifRangeTime) && ifRangeTime == modTime);
  std::vector<ByteRange> ranges;
  const RangeResult result = rangeApplies ? ParseRanges(r.headers.Get("Range"), size, ranges) : RangeResult::Whole;
  const bool head = r.method == "HEAD";

  if (result == RangeResult::Unsatisfiable) {
    WriteTextError(w, 416, "416 requested range not satisfiable");
    w.headers.Set("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (result == RangeResult::Whole) {
    w.status = 200;
    w.headers.Set("Content-Type", contentType);
    if (head) return w.headers.Set("Content-Length", std::to_string(size));
    return ReadAt(fd, 0, size, w.body);
  }
  w.status = 206;
  if (ranges.size() == 1) {
    w.headers.Set("Content-Type", contentType);
    w.headers.Set("Content-Range", ContentRange(ranges[0], size));
    const std::size_t length = ranges[0].last - ranges[0].first + 1;
    if (head) return w.headers.Set("Content-Length", std::to_string(length));
    return ReadAt(fd, ranges[0].first, length, w.body);
  }
  const std::string boundary = tool::HexEncode(tool::RandomBytes(15));
  w.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::string& body = w.body;
  for (const ByteRange& range : ranges) {
    body += "--" + boundary + "\r\nContent-Type: ";
    body += contentType;
    body += "\r\nContent-Range: " + ContentRange(range, size) + "\r\n\r\n";
    ReadAt(fd, range.first, range.last - range.first + 1, body);
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  if (head) {
    w.headers.Set("Content-Length", std::to_string(body.size()));
    body.clear();
  }
}

}  // namespace quarvel::http
