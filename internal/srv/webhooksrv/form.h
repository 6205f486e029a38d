#pragma once
// URL-encoded key=value lists: query strings and "application/x-www-form-urlencoded" bodies.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::webhooksrv {

using FormValues = std::vector<std::pair<std::string, std::string>>;

// The pairs of the text in order, keys and values decoded ("+" is a blank, "%XX" a byte); a pair
// without "=" has the empty value, empty pairs are skipped. Absent for a text that is not such a
// list: a malformed percent escape, or a ";" (which some senders use as a separator, so that the
// text would not mean to us what it means to them).
std::optional<FormValues> ParseForm(std::string_view text);

// True when the Content-Type value names the URL-encoded form media type (letter case and
// parameters ignored). Throws quarvel::Error for a value that is not a media type.
bool IsFormContentType(std::string_view contentType);

}  // namespace quarvel::webhooksrv
