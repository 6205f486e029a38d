#pragma once
// Cookies of a request (RFC 6265 "Cookie" fields) and the "Set-Cookie" values of an answer.
#include <optional>
#include <string>
#include <string_view>

#include "internal/http/request.h"

namespace quarvel::http {

// The value of the first cookie of that name in the request's Cookie fields (one pair of
// double quotes around it removed); absent when there is none.
std::optional<std::string> RequestCookie(const Headers& headers, std::string_view name);

struct SetCookie {
  std::string name;
  std::string value;
  std::string path = "/";
  bool httpOnly = true;
  bool secure = false;
  std::string sameSite = "Lax";
  bool expired = false;  // removes the cookie from the browser
};

// The text of one Set-Cookie field; a value is written as given.
std::string SetCookieText(const SetCookie& cookie);

}  // namespace quarvel::http
