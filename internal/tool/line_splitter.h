#pragma once
// Cuts a byte stream into lines: "\n" ends a line and every "\r" is dropped. A line
// longer than kMaxLineSize bytes comes out in several pieces, each cut before a UTF-8
// character rather than inside it, so memory stays bounded whatever the input.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quarvel::tool {

class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineSize = 64 * 1024;

  explicit LineSplitter(std::function<void(std::string_view)> emit) : emit_(std::move(emit)) {}

  void Feed(std::string_view bytes);
  // Gives the last piece when the stream did not end with "\n" (nothing when it is empty).
  void Finish();

 private:
  void EmitPiece();

  std::function<void(std::string_view)> emit_;
  std::string pending_;
};

}  // namespace quarvel::tool
