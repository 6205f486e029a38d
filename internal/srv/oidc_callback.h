#pragma once
// The pages of GET "/oidc/callback": one hands the new login token to the web application
// (local storage "tokenId" and "userId", then "/"), the other hands it a failure message
// (session storage "oidcLastError", then "/#/login/oidcError").
#include <string>
#include <string_view>

namespace quarvel::srv {

// The text escaped for a single-quoted string literal of a script inside HTML: backslash, both
// quotes, "<", ">", "&", "=", control characters, U+2028 and U+2029 become escapes.
std::string JsStringEscape(std::string_view text);

std::string OidcLoginPage(std::string_view tokenId, std::string_view userId);
std::string OidcLoginErrorPage(std::string_view message);

}  // namespace quarvel::srv
