#pragma once
// Tests only: a log writer that keeps the lines it gets as "<kind> <text>" (without the time).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logline/logline.h"

namespace quarvel::logline::testlines {

class Lines : public Writer {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    // "<kind> <26-character time> <text>\n"
    const std::string line(bytes.substr(0, bytes.size() - 1));
    lines_.push_back(line.substr(0, 1) + " " + (line.size() > 29 ? line.substr(29) : ""));
    if (onLine) onLine(lines_.back());
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Called with each line as it comes, on the writing thread.
  std::function<void(const std::string&)> onLine;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quarvel::logline::testlines
