/*
 * Turns text into timestamped lines and writes them to a file that several threads may share.
 * AddLogLines splits a text at its line feeds and passes each piece to AddLogLine, which stamps
 * it, cuts it when too long and gives each finished line to a Writer in one call. LogFile is such
 * a Writer: it remembers the first failure, writes nothing after it, and reports it from End.
 */
#include "internal/logline/logline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "internal/tool/utf8.h"

namespace quarvel::logline {
namespace {

std::string_view DropOneLineFeed(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(t).time_since_epoch().count();
  // Division rounds toward zero: -250000 microseconds give second 0 and fraction -250000, which
  // the correction below turns into second -1 and fraction 750000.
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  if (fraction < 0) {  // before 1970: the fraction counts forward from the earlier second
    fraction += 1'000'000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction);
  return out;
}

void AddLogLine(std::string_view kind, std::string_view text, Writer& writer) {
  text = DropOneLineFeed(text);
  // Kind, blank, 26 characters of time, blank, and the line feed around each piece.
  const std::size_t room = kMaxLineSize - kind.size() - 29;
  // The body runs once even for an empty text, which still gives a line.
  do {
    std::size_t cut = tool::Utf8CutPoint(text, room);
    // A cut of zero would remove nothing from the text and repeat the loop forever.
    if (cut == 0) cut = std::min(room, text.size());  // no character boundary: cut the bytes
    std::string line;
    line.reserve(kind.size() + cut + 29);
    line.append(kind).append(" ").append(FormatLogTime(std::chrono::system_clock::now())).append(" ").append(text.substr(0, cut));
    line += '\n';
    writer.Write(line);
    text.remove_prefix(cut);
  } while (!text.empty());
}

void AddLogLines(std::string_view kind, std::string_view text, Writer& writer) {
  text = DropOneLineFeed(text);
  for (;;) {
    const auto end = text.find('\n');
    AddLogLine(kind, text.substr(0, end), writer);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::unique_ptr<LogFile> LogFile::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Unable to open " + path);
  ::fchmod(fd, 0640);  // a file left by an earlier run keeps its own mode otherwise
  return std::unique_ptr<LogFile>(new LogFile(path, fd));
}

// Closing without End leaves no end marker in the file.
LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller must hold mutex_.
void LogFile::WriteLocked(std::string_view bytes) {
  if (fd_ < 0 || writeError_ != 0) return;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is recorded as a full disk; retrying could loop
      // forever.
      writeError_ = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (writeError_ == 0 || written == 0) return;
  // The start of the line went out: cut it off again.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  // With the end at 1000 and 160 bytes of the line written, the file is cut to 840. ftruncate does
  // not move the file position, hence the seek.
  if (end >= 0 && ::ftruncate(fd_, end - static_cast<off_t>(written)) == 0)
    ::lseek(fd_, end - static_cast<off_t>(written), SEEK_SET);
}

void LogFile::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  WriteLocked(bytes);
}

std::optional<std::string> LogFile::End() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    // Does nothing after an earlier failure, so such a log gets no end marker.
    WriteLocked("\n");
    if (::fsync(fd_) != 0 && writeError_ == 0) writeError_ = errno;
    ::close(fd_);
    // Makes later writes and the destructor skip the closed descriptor; a second End only repeats
    // the result.
    fd_ = -1;
  }
  if (writeError_ == 0) return std::nullopt;
  return std::generic_category().message(writeError_);
}

}  // namespace quarvel::logline
