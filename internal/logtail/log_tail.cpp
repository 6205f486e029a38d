#include "internal/logtail/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "internal/logline/logline.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::logtail {
namespace {

class LogTail : public std::enable_shared_from_this<LogTail> {
 public:
  LogTail(std::shared_ptr<http::Stream> stream, std::string path, int fd, tool::Logger log, std::string failure)
      : stream_(std::move(stream)), path_(std::move(path)), fd_(fd), log_(std::move(log)), failure_(std::move(failure)) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) identity_ = {st.st_dev, st.st_ino};
  }
  ~LogTail() { ::close(fd_); }
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;

  // One turn, on a worker thread; the first runs in the request's handler.
  void Turn() {
    std::lock_guard lock(mutex_);
    if (stream_->Closed()) return;
    try {
      ReopenWhenReplaced();
      struct stat st {};
      if (::fstat(fd_, &st) != 0) throw Error(std::string("Unable to read the log size: ") + std::strerror(errno));
      const auto size = static_cast<std::size_t>(st.st_size);
      if (size < size_) Restart();  // truncated: everything again
      size_ = size;
      if (position_ == size) {
        if (!stream_->Push(kKeepAlive)) return;
        return Arm(kPollPeriod);
      }
      if (stream_->QueuedBytes() >= kReadBudget) return Arm(kBackOff);
      ReadLines(size);
      Arm(position_ < size ? std::chrono::steady_clock::duration::zero() : kPollPeriod);
    } catch (const std::exception& e) {
      log_.Error(failure_ + e.what());
      stream_->Close();
    }
  }

 private:
  void Arm(std::chrono::steady_clock::duration delay) {
    stream_->After(delay, [self = shared_from_this()] { self->Turn(); });
  }

  void Restart() {
    position_ = 0;
    fragment_.clear();
  }

  // The path names another file now (rotated, rewritten): follow the path.
  void ReopenWhenReplaced() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || std::pair{st.st_dev, st.st_ino} == identity_) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::close(fd_);
    fd_ = fd;
    identity_ = {st.st_dev, st.st_ino};
    size_ = 0;
    Restart();
  }

  // Reads up to the size (within the budget) and sends the whole lines as one message; a line
  // longer than the limit ends the stream after the lines before it.
  void ReadLines(std::size_t size) {
    const std::size_t want = std::min(size - position_, kReadBudget);
    std::string block(want, '\0');
    const ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(position_));
    if (n < 0) throw Error(std::string("Unable to read the log: ") + std::strerror(errno));
    block.resize(static_cast<std::size_t>(n));
    position_ += block.size();
    std::string message;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    bool overlong = false;
    for (std::size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
      fragment_.append(block, start, end - start);
      if (fragment_.size() >= logline::kMaxLineSize) {
        overlong = true;
        break;
      }
      if (!fragment_.empty() && fragment_.back() == '\r') fragment_.pop_back();
      if (fragment_.empty()) {
        if (lineNumber > 0) message += '\n';
        message += "event: close\ndata: \n";
      } else {
        message += "data: " + fragment_ + "\n";
      }
      fragment_.clear();
      ++lineNumber;
    }
    if (!overlong) fragment_.append(block, start);
    if (lineNumber > 0) message += '\n';
    if (!message.empty()) stream_->Push(std::move(message));
    if (overlong || fragment_.size() >= logline::kMaxLineSize)
      throw Error("a line is longer than " + std::to_string(logline::kMaxLineSize) + " bytes");
  }

  std::mutex mutex_;  // one turn at a time
  const std::shared_ptr<http::Stream> stream_;
  const std::string path_;
  int fd_;
  const tool::Logger log_;
  const std::string failure_;
  std::pair<dev_t, ino_t> identity_{};
  std::size_t size_ = 0;      // at the last turn
  std::size_t position_ = 0;  // read up to here
  std::string fragment_;      // the start of a line whose end has not been written yet
};

}  // namespace

void StartLogTail(std::shared_ptr<http::Stream> stream, std::string path, int fd, tool::Logger log, std::string failure) {
  std::make_shared<LogTail>(std::move(stream), std::move(path), fd, std::move(log), std::move(failure))->Turn();
}

}  // namespace quarvel::logtail
