#pragma once
// Answers a GET or HEAD with the bytes of an open file, as far as it is written at that moment:
// byte ranges (one range answers 206 with Content-Range; several answer 206 multipart/byteranges;
// none satisfiable answers 416; bad syntax, other units, or ranges adding up to more than the
// file ask for the whole file), and the conditional headers If-Unmodified-Since (412),
// If-Modified-Since (304) and If-Range, weighed against modTime, which Last-Modified reports.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/response.h"

namespace quarvel::http {

struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

enum class RangeResult { Whole, Part, Unsatisfiable };

// The satisfiable ranges of a "Range" header for a body of the given size, in the order given.
RangeResult ParseRanges(std::string_view header, std::size_t size, std::vector<ByteRange>& ranges);

// A file opened for reading, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int Errno() const { return error_; }  // why the open failed

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Reads the file from its descriptor with pread (the caller keeps it open and closes it); throws
// quarvel::Error when it cannot be read.
void ServeFile(const Request& r, ResponseWriter& w, int fd, std::string_view contentType,
               std::chrono::system_clock::time_point modTime);

// Bytes of a fixed size read at any offset: a local file, a node's file over SFTP.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Size() const = 0;
  // Appends exactly length bytes from offset to out; throws when it cannot.
  virtual void ReadAt(std::size_t offset, std::size_t length, std::string& out) = 0;
};

// The same answers over any source. A long body is streamed: read piece by piece on worker
// threads as the client takes it (its memory stays the same whatever the size), the source kept
// until the stream ends.
void ServeContent(const Request& r, ResponseWriter& w, std::shared_ptr<ByteSource> source, std::string_view contentType,
                  std::chrono::system_clock::time_point modTime);

}  // namespace quarvel::http
