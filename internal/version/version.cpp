/*
 * Trims spaces, tabs, line feeds and carriage returns from both ends of kVersionText on the first
 * call, then gives that same view to later callers.
 */
#include "internal/version/version.h"

#include "internal/version/version_text.h"

namespace quarvel::version {

std::string_view Version() {
  static const std::string_view trimmed = [] {
    std::string_view v = kVersionText;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t' || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
  }();
  return trimmed;
}

}  // namespace quarvel::version
