#pragma once
// Execution log lines and log files. A line is
//   <kind> <local time YYYY-MM-DDTHH:MM:SS.uuuuuu> <text>\n
// with the kind "O" (standard output), "E" (error output) or "C" (the engine itself). A finished
// log ends with one empty line; a reader of a live log stops at the first empty line.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::logline {

inline constexpr std::string_view kOutput = "O";
inline constexpr std::string_view kError = "E";
inline constexpr std::string_view kEngine = "C";

// The longest line, its line feed included. A longer text is written as several lines, each cut
// before a UTF-8 character, so that a reader never meets a longer line.
inline constexpr std::size_t kMaxLineSize = 64 * 1024;

// Where log lines go. Each call of Write receives one whole line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// The local time to the microsecond (truncated), 26 characters, no zone.
std::string FormatLogTime(std::chrono::system_clock::time_point t);

// Writes one line: one trailing line feed of the text is dropped, inner ones stay as they are. A
// text too long for one line (kMaxLineSize) is written as several, in order.
void AddLogLine(std::string_view kind, std::string_view text, Writer& writer);
// Writes one line per line of the text (an empty text gives one empty-text line).
void AddLogLines(std::string_view kind, std::string_view text, Writer& writer);

// A log file of an execution, mode 0640, emptied when it exists. Lines written
// from several threads never mix: each goes out whole under the file's lock. A write that fails
// (a full disk) does not stop the execution: the part of its line already written is cut off, the
// lines after it are dropped, so that the file never holds a partial line nor a gap, and End
// tells why.
class LogFile final : public Writer {
 public:
  // Throws when the file cannot be opened.
  static std::unique_ptr<LogFile> Create(const std::string& path);
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void Write(std::string_view bytes) override;
  // Writes the end marker, flushes to disk and closes; later writes are dropped. Gives the reason
  // of the first write that failed, if one did.
  std::optional<std::string> End();
  const std::string& Path() const { return path_; }

 private:
  LogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void WriteLocked(std::string_view bytes);

  std::string path_;
  std::mutex mutex_;
  int fd_;
  int writeError_ = 0;  // errno of the first write that failed
};

}  // namespace quarvel::logline
