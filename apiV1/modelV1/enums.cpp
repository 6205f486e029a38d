/*
 * Holds the rules on enumeration values that go beyond the name tables: display labels, the final
 * states, the webhook slug and the claim check.
 */
#include "apiV1/modelV1/enums.h"

#include "internal/tool/utf8.h"

namespace quarvel::model {

std::string_view ExecutionStatusLabel(std::string_view status) {
  const std::optional<ExecutionStatus> s = Parse<ExecutionStatus>(status);
  if (!s) return "Unknown";
  switch (*s) {
    case ExecutionStatus::Pending: return "Pending";
    case ExecutionStatus::Running: return "Running";
    case ExecutionStatus::Done: return "Done";
    case ExecutionStatus::Failed: return "Failed";
    case ExecutionStatus::Aborting: return "Aborting";
    case ExecutionStatus::Aborted: return "Aborted";
  }
  // Reached only when the value matches none of the cases, as the switch has no default.
  return "Unknown";
}

bool IsFinalExecutionStatus(ExecutionStatus status) {
  return status == ExecutionStatus::Done || status == ExecutionStatus::Failed || status == ExecutionStatus::Aborted;
}

std::string WebhookTypeSlug(WebhookType type) {
  std::string slug(ToString(type));
  for (char& c : slug)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return slug;
}

bool IsValidOidcExternalIdMatchingClaim(std::string_view claim) {
  if (claim.empty() || claim.size() > 100) return false;
  for (std::size_t i = 0; i < claim.size();) {
    std::size_t n = 0;
    // The decoder sets n to the bytes taken, so a two-byte no-break space is tested as one
    // character.
    if (tool::IsUnicodeSpace(tool::DecodeUtf8(claim, i, n))) return false;
    i += n;
  }
  return true;
}

}  // namespace quarvel::model
