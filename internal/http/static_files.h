#pragma once
// Serves a fixed tree of in-memory files (the embedded web application).
//
// "/" and any path ending in "/" serve the "index.html" of that folder; a path that names no file
// answers 404 (no fallback to "index.html"). GET and HEAD only. Every file reports the one fixed
// modification time given here (Last-Modified; If-Modified-Since answers 304), single byte ranges
// are served (206 with Content-Range; 416 when unsatisfiable; a list of ranges gets the whole
// file), and every answer carries "Cache-Control: no-cache".
#include <chrono>
#include <span>
#include <string_view>

#include "internal/http/response.h"

namespace quarvel::http {

struct StaticFile {
  std::string_view path;   // relative to the tree's root, e.g. "assets/app.js"
  std::string_view bytes;  // must outlive the handler
};

Handler StaticFiles(std::span<const StaticFile> files, std::chrono::system_clock::time_point modTime);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") and back; false when the text is not one.
std::string HttpDate(std::chrono::system_clock::time_point time);
bool ParseHttpDate(std::string_view text, std::chrono::system_clock::time_point& time);

}  // namespace quarvel::http
