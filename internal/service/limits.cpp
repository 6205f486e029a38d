/*
 * Compares the sizes of record fields with fixed limits and throws on the first one that is too
 * large. The checks for lists and filters are built from those for single names and counts, and
 * each refusal goes through one function that forms the message. A value exactly at its limit
 * passes.
 */
#include "internal/service/limits.h"

#include "internal/service/serviceerror/common.h"

namespace quarvel::service {
namespace {

[[noreturn]] void Refuse(std::string_view field, std::string_view overLimit) {
  // The sentinel's own text comes first, so the result reads like "<sentinel text>: name is longer
  // than 240 characters".
  std::string text = serviceerror::ErrSizeLimitExceeded.Text();
  text.append(": ").append(field).append(" ").append(overLimit);
  throw Error(serviceerror::ErrSizeLimitExceeded, std::move(text));
}

std::size_t CharacterCount(std::string_view text) {
  // "é" is the bytes C3 A9: C3 counts, A9 masked with C0 gives 80 and does not, so the result is
  // 1.
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // every byte but continuation bytes
  return count;
}

}  // namespace

// 240 two-byte letters take 480 bytes, are counted and pass; 241 are refused.
void CheckNameSize(std::string_view field, std::string_view name) {
  // A name of at most kMaxNameCharacters bytes needs no count.
  if (name.size() > kMaxNameCharacters && CharacterCount(name) > kMaxNameCharacters)
    Refuse(field, "is longer than " + std::to_string(kMaxNameCharacters) + " characters");
}

void CheckTextSize(std::string_view field, const std::string& text, std::size_t maxBytes) {
  CheckByteCount(field, text.size(), maxBytes);
}

void CheckTextSize(std::string_view field, const std::optional<std::string>& text, std::size_t maxBytes) {
  // An absent text has no size and passes.
  if (text) CheckByteCount(field, text->size(), maxBytes);
}

void CheckByteCount(std::string_view what, std::size_t bytes, std::size_t maxBytes) {
  if (bytes > maxBytes) Refuse(what, "is longer than " + std::to_string(maxBytes) + " bytes");
}

void CheckListSize(std::string_view field, std::size_t entries) {
  if (entries > kMaxListEntries) Refuse(field, "has more than " + std::to_string(kMaxListEntries) + " entries");
}

void CheckNameListSize(std::string_view field, const std::vector<std::string>& names) {
  // The length is checked first, so an oversized list is refused before its names are looked at.
  CheckListSize(field, names.size());
  for (const std::string& name : names) CheckNameSize(field, name);
}

void CheckSetFilterSize(std::string_view field, const model::SetFilter& filter) {
  const std::string f(field);
  CheckNameListSize(f + ".names", filter.names);
  CheckNameListSize(f + ".tagNames", filter.tagNames);
  CheckNameListSize(f + ".excludedNames", filter.excludedNames);
  CheckNameListSize(f + ".excludedTagNames", filter.excludedTagNames);
}

}  // namespace quarvel::service
