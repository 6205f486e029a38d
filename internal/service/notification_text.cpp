/*
 * Builds the texts that notifications share, from plain values and without keeping state. A status
 * is looked up once in a small table that yields its emoji and word, and the status text and issue
 * title are put together from that lookup. Durations and HTML escaping stand on their own.
 */
#include "internal/service/notification_text.h"

namespace quarvel::service {
namespace {

struct StatusWords {
  std::string_view status, emoji, word;
};

constexpr StatusWords kStatusWords[] = {
    {"DONE", "\U0001F7E2", "Done"},       {"FAILED", "\U0001F534", "Failed"}, {"ABORTED", "\U0001F7E0", "Aborted"},
    {"RUNNING", "\U0001F535", "Started"}, {"PENDING", "", "Pending"},         {"ABORTING", "", "Aborting"},
};

const StatusWords& WordsOf(std::string_view status) {
  // Static because the function returns a reference, which must stay valid after the call.
  static constexpr StatusWords kUnknown{"", "", "Unknown"};
  for (const StatusWords& w : kStatusWords)
    if (w.status == status) return w;
  return kUnknown;
}

}  // namespace

bool IsFinalStatus(std::string_view status) { return status == "DONE" || status == "FAILED" || status == "ABORTED"; }

std::string_view StatusEmoji(std::string_view status) { return WordsOf(status).emoji; }

std::string_view StatusWord(std::string_view status) { return WordsOf(status).word; }

std::string StatusText(std::string_view status) {
  const StatusWords& w = WordsOf(status);
  if (w.emoji.empty()) return std::string(w.word);
  return std::string(w.emoji) + " " + std::string(w.word);
}

std::string Headline(std::string_view shortId, std::string_view projectName, std::string_view taskName) {
  return "Execution #" + std::string(shortId) + " of " + std::string(projectName) + " / " + std::string(taskName);
}

std::string DurationText(std::int64_t durationNs) {
  constexpr std::int64_t kSecondNs = 1'000'000'000;
  const bool negative = durationNs < 0;
  // The magnitude as unsigned, so that the smallest value has one too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(durationNs) : static_cast<std::uint64_t>(durationNs);
  // Adding half a second before the division rounds to nearest: 1,500,000,000 ns gives
  // 2,000,000,000 / 1,000,000,000 = 2, while 1,499,999,999 gives 1.
  const std::uint64_t seconds = (magnitude + kSecondNs / 2) / kSecondNs;
  // The sign depends on the rounded value, so -400,000,000 ns reads "0s" and not "-0s".
  std::string text = negative && seconds > 0 ? "-" : "";
  const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  if (hours > 0) text += std::to_string(hours) + "h";
  // Tests the total and not the minutes, so that 3605 seconds read "1h0m5s" with the zero minutes
  // kept.
  if (seconds >= 60) text += std::to_string(minutes) + "m";
  return text + std::to_string(rest) + "s";
}

std::string IssueTitle(std::string_view status, std::string_view shortId, std::string_view projectName,
                       std::string_view taskName) {
  const std::string_view emoji = StatusEmoji(status);
  std::string title = emoji.empty() ? "" : std::string(emoji) + " ";
  return title + Headline(shortId, projectName, taskName) + ": " + std::string(StatusWord(status));
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of a reference just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quarvel::service
