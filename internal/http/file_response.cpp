/*
 * Turns an open file or another byte source into an HTTP answer. ServeFile wraps the descriptor in
 * a source and passes it to ServeContent, which weighs the conditional headers, resolves the
 * ranges and describes the body as a list of pieces. WriteBody then either reads these pieces into
 * the answer or hands them to a pump that feeds a stream in timed turns. The size is taken once at
 * the start, and ranges, lengths and reads all rest on it.
 */
#include "internal/http/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>

#include "internal/http/static_files.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::http {

namespace {

bool ParseNumber(std::string_view text, std::size_t& value) {
  // Eighteen digits stay below 2^63, so the sum cannot overflow a 64-bit size_t. Signs, blanks and
  // empty text fail as well.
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

// A local file, through a duplicate of the caller's descriptor.
class FdSource final : public ByteSource {
 public:
  // The duplicate lets the caller close its descriptor as soon as ServeFile returns, while a
  // stream may still be reading.
  explicit FdSource(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    if (fd_ < 0) throw Error(std::string("Unable to read the file: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // Closing may change errno, so it is saved first. The close is done by hand because a
      // destructor does not run when its constructor throws.
      const int error = errno;
      ::close(fd_);
      throw Error(std::string("Unable to read the file: ") + std::strerror(error));
    }
    // Fixed from here on: bytes appended to the file later are not sent.
    size_ = static_cast<std::size_t>(st.st_size);
  }
  ~FdSource() override { ::close(fd_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  std::size_t Size() const override { return size_; }
  void ReadAt(std::size_t offset, std::size_t length, std::string& out) override {
    const std::size_t start = out.size();
    out.resize(start + length);
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the block is full. It
    // takes an explicit offset and leaves alone the file position, which the duplicate shares with
    // the caller's descriptor.
    while (done < length) {
      const ssize_t n = ::pread(fd_, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(std::string("Unable to read the file: ") + std::strerror(errno));
      // End of file before the expected size; without the throw the loop would never end.
      if (n == 0) throw Error("Unable to read the file: it became shorter");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  const int fd_;
  std::size_t size_ = 0;
};

// A part of an answer's body: a text, or bytes of the file.
struct Piece {
  // Used only when length is 0. An empty file gives a piece with neither text nor length, which
  // adds nothing to the body.
  std::string text;
  std::size_t offset = 0;
  std::size_t length = 0;  // of the file's bytes; 0 for a text
};

// Serves both the Content-Length of a multipart HEAD and the length given to a stream, so the two
// agree for the same pieces.
std::size_t BodyLength(const std::vector<Piece>& pieces) {
  std::size_t length = 0;
  for (const Piece& piece : pieces) length += piece.length == 0 ? piece.text.size() : piece.length;
  return length;
}

// Bodies up to this size are read whole into the answer; longer ones are streamed from the file.
constexpr std::size_t kStreamFrom = 1 << 20;
// What a streamed body reads at a time, and how much it leaves queued for the client at most:
// its memory stays the same whatever the file's size.
constexpr std::size_t kReadSize = 64 << 10;
// Tested before each push, so the queue can pass it by one block: just under 1 MiB queued plus 64
// KiB more.
constexpr std::size_t kQueueBudget = 1 << 20;
constexpr auto kDrainWait = std::chrono::milliseconds(2);

// Pushes the pieces into the stream as the client takes them, on the stream's timer: no thread
// waits for a slow client. Holds the source until the stream ends.
class FilePump : public std::enable_shared_from_this<FilePump> {
 public:
  FilePump(std::shared_ptr<Stream> stream, std::shared_ptr<ByteSource> source, std::vector<Piece> pieces)
      : stream_(std::move(stream)), source_(std::move(source)), pieces_(std::move(pieces)) {}

  void Arm(std::chrono::steady_clock::duration delay) {
    // The callback's shared pointer is what keeps the pump and its source alive between turns, so
    // the pump must be made with make_shared. A turn that ends without arming again lets both go.
    stream_->After(delay, [self = shared_from_this()] { self->Turn(); });
  }

 private:
  void Turn() {
    try {
      // Fills the queue up to the budget, then arms the next turn and gives the thread back.
      while (stream_->QueuedBytes() < kQueueBudget) {
        if (next_ == pieces_.size()) return stream_->Close();
        const Piece& piece = pieces_[next_];
        std::string block;
        if (piece.length == 0) {
          block = piece.text;
          ++next_;
        } else {
          // A piece of 100000 bytes goes out as 65536 and then 34464.
          const std::size_t want = std::min(kReadSize, piece.length - done_);
          source_->ReadAt(piece.offset + done_, want, block);
          done_ += want;
          if (done_ == piece.length) ++next_, done_ = 0;
        }
        if (!stream_->Push(block)) return;  // the client is gone
      }
      Arm(kDrainWait);
    } catch (const std::exception&) {
      stream_->Close();  // the file changed under the answer: the client sees a short body
    }
  }

  const std::shared_ptr<Stream> stream_;
  const std::shared_ptr<ByteSource> source_;
  const std::vector<Piece> pieces_;
  // These two carry the position from one turn to the next. They need no lock, because a turn arms
  // its successor as its last step and two are never pending together.
  std::size_t next_ = 0;  // the piece being sent
  std::size_t done_ = 0;  // of its file bytes
};

// The body: read whole when short or when the answer cannot stream, streamed otherwise.
void WriteBody(ResponseWriter& w, const std::shared_ptr<ByteSource>& source, std::vector<Piece> pieces) {
  std::size_t fileBytes = 0;
  for (const Piece& piece : pieces) fileBytes += piece.length;
  // Text pieces have length 0 and do not count here. Exactly 1048576 file bytes already stream, if
  // the answer can.
  if (fileBytes < kStreamFrom || !w.CanStream()) {
    for (const Piece& piece : pieces) {
      if (piece.length == 0) w.body += piece.text;
      else source->ReadAt(piece.offset, piece.length, w.body);
    }
    return;
  }
  // std::move is only a cast here: the vector is emptied when the pump is constructed, after
  // BodyLength has been evaluated. The zero delay leaves even the first read to the timer.
  std::make_shared<FilePump>(w.StartStream(BodyLength(pieces)), source, std::move(pieces))->Arm(std::chrono::steady_clock::duration::zero());
}

}  // namespace

OpenFile::OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Read at once, before another call can change errno. The constructor does not throw, so callers
  // must check IsOpen.
  if (fd_ < 0) error_ = errno;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Any syntax error drops the ranges found so far and asks for the whole body. For size 1000,
// "bytes=-200" gives 800-999, "bytes=900-5000" gives 900-999, and "bytes=1000-" alone is
// unsatisfiable.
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
    // Tells a list with nothing in it, such as "bytes=,", which means the whole body, from one
    // whose ranges all miss it.
    any = true;
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return ranges.clear(), RangeResult::Whole;
    const std::string_view from = item.substr(0, dash);
    const std::string_view to = item.substr(dash + 1);
    std::size_t a = 0;
    std::size_t b = 0;
    if (from.empty()) {  // the last b bytes
      if (!ParseNumber(to, b)) return ranges.clear(), RangeResult::Whole;
      // Skipping size 0 here keeps size - 1 below from wrapping around.
      if (b == 0 || size == 0) continue;
      ranges.push_back({b >= size ? 0 : size - b, size - 1});
    } else {
      if (!ParseNumber(from, a)) return ranges.clear(), RangeResult::Whole;
      if (to.empty()) b = size == 0 ? 0 : size - 1;
      else if (!ParseNumber(to, b) || b < a) return ranges.clear(), RangeResult::Whole;
      // Also true for every range when size is 0, so the size - 1 in the next line is reached only
      // with at least one byte.
      if (a >= size) continue;
      ranges.push_back({a, b >= size ? size - 1 : b});
    }
    // For size 1000, "0-599,300-899" adds up to 1200 and falls back to the whole body.
    total += ranges.back().last - ranges.back().first + 1;
    // Overlapping or repeated ranges would make the answer larger than the file.
    if (total > size) return ranges.clear(), RangeResult::Whole;
  }
  if (!any) return RangeResult::Whole;
  return ranges.empty() ? RangeResult::Unsatisfiable : RangeResult::Part;
}

void ServeFile(const Request& r, ResponseWriter& w, int fd, std::string_view contentType,
               std::chrono::system_clock::time_point modTime) {
  // The source is built first, so a descriptor that cannot be read throws before any header is
  // set.
  ServeContent(r, w, std::make_shared<FdSource>(fd), contentType, modTime);
}

void ServeContent(const Request& r, ResponseWriter& w, std::shared_ptr<ByteSource> source, std::string_view contentType,
                  std::chrono::system_clock::time_point modTime) {
  const std::size_t size = source->Size();
  // A file changed at 12:00:00.4 would otherwise count as newer than its own Last-Modified of
  // 12:00:00, and a client sending that date back would never get 304.
  modTime = std::chrono::floor<std::chrono::seconds>(modTime);  // as HTTP dates carry it
  w.headers.Set("Last-Modified", HttpDate(modTime));
  w.headers.Set("Accept-Ranges", "bytes");

  std::chrono::system_clock::time_point since;
  // A date that does not parse makes the condition false and is passed over.
  if (ParseHttpDate(r.headers.Get("If-Unmodified-Since"), since) && modTime > since) {
    w.status = 412;
    return;
  }
  // The mere presence of If-None-Match switches this test off; its value is not compared here.
  if (!r.headers.Has("If-None-Match") && ParseHttpDate(r.headers.Get("If-Modified-Since"), since) && modTime <= since) {
    w.status = 304;
    return;
  }
  const std::string_view ifRange = r.headers.Get("If-Range");
  std::chrono::system_clock::time_point ifRangeTime;
  // Only a date equal to modTime keeps the Range header in force. An older or newer date, or a
  // value that is no date, gets the whole file, so a client does not join parts of two versions.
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
    // HEAD takes the same path as GET up to the body, then states the length itself, as no bytes
    // are written.
    if (head) return w.headers.Set("Content-Length", std::to_string(size));
    return WriteBody(w, source, {{"", 0, size}});
  }
  w.status = 206;
  // Counts the ranges left after parsing: "bytes=0-9,5000-" on 1000 bytes gives a plain
  // single-range answer.
  if (ranges.size() == 1) {
    w.headers.Set("Content-Type", contentType);
    w.headers.Set("Content-Range", ContentRange(ranges[0], size));
    const std::size_t length = ranges[0].last - ranges[0].first + 1;
    if (head) return w.headers.Set("Content-Length", std::to_string(length));
    return WriteBody(w, source, {{"", ranges[0].first, length}});
  }
  // Random, so that the file's own bytes are very unlikely to contain the delimiter.
  const std::string boundary = tool::HexEncode(tool::RandomBytes(15));
  w.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::vector<Piece> pieces;
  for (const ByteRange& range : ranges) {
    std::string part = "--" + boundary + "\r\nContent-Type: ";
    part += contentType;
    part += "\r\nContent-Range: " + ContentRange(range, size) + "\r\n\r\n";
    // Each range becomes three pieces: its part header, its file bytes and the line break that
    // must come before the next delimiter.
    pieces.push_back({std::move(part)});
    pieces.push_back({"", range.first, range.last - range.first + 1});
    pieces.push_back({"\r\n"});
  }
  pieces.push_back({"--" + boundary + "--\r\n"});
  if (head) return w.headers.Set("Content-Length", std::to_string(BodyLength(pieces)));
  WriteBody(w, source, std::move(pieces));
}

}  // namespace quarvel::http
