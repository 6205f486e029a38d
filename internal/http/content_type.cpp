/*
 * Maps file names to content types and content types back to extensions through one constant
 * table. Both directions scan it from top to bottom, ignore letter case and fall back to a generic
 * answer, so neither can fail. The returned views point at string literals, not at the argument,
 * and stay valid for the whole run.
 */
#include "internal/http/content_type.h"

#include <array>
#include <utility>

#include "internal/http/request.h"

namespace quarvel::http {

namespace {

// The first block is the table that the web application relies on; the rest are common types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes = {{
    {".woff", "application/x-font-woff"},
    {".ttf", "font/ttf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".css", "text/css"},
    {".html", "text/html"},
    {".js", "application/javascript"},

    {".htm", "text/html; charset=utf-8"},
    {".mjs", "application/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".gif", "image/gif"},
    {".avif", "image/avif"},
    {".woff2", "font/woff2"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".csv", "text/csv; charset=utf-8"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".yaml", "application/yaml"},
}};

// "Text/HTML; charset=utf-8" -> "Text/HTML".
std::string_view MediaType(std::string_view type) {
  // Without a ';', find gives npos and substr keeps the whole text.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type;
}

}  // namespace

std::string_view ExtensionByContentType(std::string_view contentType) {
  const std::string_view wanted = MediaType(contentType);
  // Several extensions can share a type, so the scan goes on after a match and keeps the smallest:
  // "image/jpeg" gives ".jpeg", not ".jpg", whatever the table's order.
  std::string_view best;
  if (wanted.empty()) return ".bin";
  for (const auto& [ext, type] : kTypes)
    if (EqualsIgnoreCase(MediaType(type), wanted) && (best.empty() || ext < best)) best = ext;
  return best.empty() ? ".bin" : best;
}

std::string_view ContentTypeByName(std::string_view name) {
  const auto slash = name.rfind('/');
  // Cutting the directories first keeps their dots out of the search: "v1.2/readme" has no
  // extension, while "v1.2/a.tar.gz" is looked up as ".gz".
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& [ext, type] : kTypes)
      if (EqualsIgnoreCase(ext, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quarvel::http
