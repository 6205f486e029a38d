#pragma once
#include <string_view>

namespace quarvel::version {

// The version of this program, reported by "version" and compared with the client's version header.
std::string_view Version();

}  // namespace quarvel::version
