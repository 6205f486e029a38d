#include "internal/tool/line_splitter.h"

namespace quarvel::tool {

void LineSplitter::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      emit_(pending_);
      pending_.clear();
      continue;
    }
    pending_ += c;
    if (pending_.size() == kMaxLineSize) EmitPiece();
  }
}

void LineSplitter::Finish() {
  if (pending_.empty()) return;
  emit_(pending_);
  pending_.clear();
}

void LineSplitter::EmitPiece() {
  // A character whose last bytes have not arrived yet moves to the next piece.
  std::size_t cut = pending_.size();
  for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
    const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) cut -= back;
    break;
  }
  emit_(std::string_view(pending_).substr(0, cut));
  pending_.erase(0, cut);
}

}  // namespace quarvel::tool
