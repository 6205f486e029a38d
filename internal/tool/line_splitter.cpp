/*
 * Collects arriving bytes in a buffer that lasts between calls and hands each finished line to a
 * callback; Finish belongs after the last Feed.
 */
#include "internal/tool/line_splitter.h"

#include "internal/tool/utf8.h"

namespace quarvel::tool {

void LineSplitter::Feed(std::string_view bytes) {
  if (stopped_) return;
  for (const char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      // The callback gets a view of pending_, which is cleared right after, so it must copy what
      // it keeps.
      emit_(pending_);
      pending_.clear();
      continue;
    }
    pending_ += c;
    if (pending_.size() < kMaxLineSize) continue;
    if (!tooLong_) {
      EmitPiece();
      continue;
    }
    stopped_ = true;
    pending_.clear();
    tooLong_();
    return;
  }
}

void LineSplitter::Finish() {
  if (stopped_ || pending_.empty()) return;
  emit_(pending_);
  pending_.clear();
}

void LineSplitter::EmitPiece() {
  // A character whose last bytes have not arrived yet moves to the next piece.
  const std::size_t cut = Utf8CutPoint(pending_, pending_.size());
  emit_(std::string_view(pending_).substr(0, cut));
  pending_.erase(0, cut);
}

}  // namespace quarvel::tool
