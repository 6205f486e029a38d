#pragma once
// The size limits of stored records, checked by the check of each record before it is saved, so
// that one oversized record can neither swell every list that shows it nor make the runs that use
// it fail; the environment of a run is checked when the run is created. Limits that the data model
// sets already (parameter and constant names, text parameter values) stay where they are.
//
// A refusal is an Error of the sentinel ErrSizeLimitExceeded whose text says more:
// "Size limit exceeded: <field> is longer than ..." (the field by its JSON key).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/common.h"

namespace quarvel::service {

inline constexpr std::size_t kMaxNameCharacters = 240;             // names, labels, titles
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;            // descriptions and other free texts
inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;        // commands, scripts, playbooks, queries, request bodies
inline constexpr std::size_t kMaxListEntries = 1000;               // entries of any list or map of a record
inline constexpr std::size_t kMaxProjectConstantsBytes = 128 * 1024;  // a project's constant names and values together
// A process started on the server: one argument or environment entry ("NAME=value") at most
// kMaxProcessStringBytes, the kernel's limit on one string less its terminating zero byte; all
// environment entries that a run adds (QPC_ and QVP_ variables, with their zero bytes) together at
// most kMaxRunEnvironmentBytes.
inline constexpr std::size_t kMaxProcessStringBytes = 128 * 1024 - 1;
inline constexpr std::size_t kMaxRunEnvironmentBytes = 256 * 1024;

// Each refuses a value over its limit.
void CheckNameSize(std::string_view field, std::string_view name);  // in characters (UTF-8)
void CheckTextSize(std::string_view field, const std::string& text, std::size_t maxBytes = kMaxTextBytes);
void CheckTextSize(std::string_view field, const std::optional<std::string>& text, std::size_t maxBytes = kMaxTextBytes);
// A size in bytes computed by the caller (a sum of several texts); `what` says what it counts.
void CheckByteCount(std::string_view what, std::size_t bytes, std::size_t maxBytes);
void CheckListSize(std::string_view field, std::size_t entries);
// A list of names: its length and each name.
void CheckNameListSize(std::string_view field, const std::vector<std::string>& names);
// The four lists of a node or database set filter.
void CheckSetFilterSize(std::string_view field, const model::SetFilter& filter);

}  // namespace quarvel::service
