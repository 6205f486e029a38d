#pragma once
// Cuts a byte stream into lines: "\n" ends a line and every "\r" is dropped. A line
// longer than kMaxLineSize bytes comes out in several pieces, each cut before a UTF-8
// character rather than inside it, so memory stays bounded whatever the input. Given tooLong,
// such a line instead ends the splitting: tooLong is called once, and that line and everything
// after it are dropped.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quarvel::tool {

class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineSize = 64 * 1024;

  explicit LineSplitter(std::function<void(std::string_view)> emit, std::function<void()> tooLong = nullptr)
      : emit_(std::move(emit)), tooLong_(std::move(tooLong)) {}

  void Feed(std::string_view bytes);
  // Gives the last piece when the stream did not end with "\n" (nothing when it is empty).
  void Finish();

 private:
  void EmitPiece();

  std::function<void(std::string_view)> emit_;
  std::function<void()> tooLong_;
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace quarvel::tool
