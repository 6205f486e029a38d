#pragma once
#include <string_view>

namespace quarvel::http {

// The content type of a file name by its extension (letter case ignored);
// "application/octet-stream" for an unknown one.
std::string_view ContentTypeByName(std::string_view name);

// The first, in alphabetical order, of the file-name extensions (with their dot) of a content
// type, its parameters and letter case ignored; ".bin" when the table knows none.
std::string_view ExtensionByContentType(std::string_view contentType);

}  // namespace quarvel::http
