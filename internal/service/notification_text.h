#pragma once
// The words every notifier kind uses for one execution event: the status emoji, word and text,
// the headline "Execution #<short id> of <project> / <task>", the duration text and the issue
// title. The status is matched exactly; an unknown one reads "Unknown".
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::service {

// DONE, FAILED and ABORTED: only their messages carry the duration.
bool IsFinalStatus(std::string_view status);
// The circle of DONE, FAILED, ABORTED and RUNNING; empty for the others.
std::string_view StatusEmoji(std::string_view status);
// "Done", "Failed", "Aborted", "Started", "Pending", "Aborting" or "Unknown".
std::string_view StatusWord(std::string_view status);
// The emoji, a blank and the word; the word alone without emoji.
std::string StatusText(std::string_view status);
std::string Headline(std::string_view shortId, std::string_view projectName, std::string_view taskName);
// Rounded to the nearest second (half away from zero): 0s, 45s, 1m0s, 26h3m4s, -1m2s.
std::string DurationText(std::int64_t durationNs);
// The emoji, a blank, the headline, ": " and the word (the emoji and its blank only when there is one).
std::string IssueTitle(std::string_view status, std::string_view shortId, std::string_view projectName,
                       std::string_view taskName);
// & < > ' and " as HTML character references.
std::string HtmlEscape(std::string_view text);

}  // namespace quarvel::service
