#pragma once
#include <string_view>

namespace quarvel::http {

// The content type of a file name by its extension (letter case ignored);
// "application/octet-stream" for an unknown one.
std::string_view ContentTypeByName(std::string_view name);

}  // namespace quarvel::http
