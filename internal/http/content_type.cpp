#include "internal/http/content_type.h"

#include <array>
#include <utility>

#include "internal/http/request.h"

namespace quarvel::http {

namespace {

// The first block is the table that the web application relies on; the rest are common types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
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
}};

}  // namespace

std::string_view ContentTypeByName(std::string_view name) {
  const auto slash = name.rfind('/');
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
