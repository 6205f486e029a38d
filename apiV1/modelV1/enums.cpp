#include "apiV1/modelV1/enums.h"

#include "internal/tool/utf8.h"

namespace quarvel::model {

std::string_view ExecutionStatusLabel(std::string_view status) {
  if (status == ExecutionStatusPending) return "Pending";
  if (status == ExecutionStatusRunning) return "Running";
  if (status == ExecutionStatusDone) return "Done";
  if (status == ExecutionStatusFailed) return "Failed";
  if (status == ExecutionStatusAborting) return "Aborting";
  if (status == ExecutionStatusAborted) return "Aborted";
  return "Unknown";
}

bool IsFinalExecutionStatus(std::string_view status) {
  return status == ExecutionStatusDone || status == ExecutionStatusFailed || status == ExecutionStatusAborted;
}

std::string WebhookTypeSlug(std::string_view type) {
  std::string slug(type);
  for (char& c : slug)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return slug;
}

bool IsValidOidcExternalIdMatchingClaim(std::string_view claim) {
  if (claim.empty() || claim.size() > 100) return false;
  for (std::size_t i = 0; i < claim.size();) {
    std::size_t n = 0;
    if (tool::IsUnicodeSpace(tool::DecodeUtf8(claim, i, n))) return false;
    i += n;
  }
  return true;
}

}  // namespace quarvel::model
