/*
 * Answers the browser's return from the OIDC provider. OidcCallback passes the query values and
 * the login cookie to service::OidcLogin, then replies with a small HTML page whose script stores
 * the outcome in the browser and moves on to the application. Values reach that script only
 * through JsStringEscape, since Page inserts its text unchanged.
 */
#include "internal/srv/oidc_callback.h"

#include <cstdio>

#include "internal/http/cookie.h"
#include "internal/service/auth_provider.h"
#include "internal/service/global.h"
#include "internal/service/oidc_login.h"
#include "internal/srv/server_app.h"

namespace quarvel::srv {
namespace {

// The script goes in as it is, so callers must escape every value they place in it.
std::string Page(std::string_view script) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no\">\n"
             "<title>Quarvel</title>\n<link rel=\"icon\" type=\"image/png\" href=\"/image/logo-icon.png\">\n"
             "</head>\n<body>\n<script>\n") +
         std::string(script) + "\n</script>\n</body>\n</html>\n";
}

}  // namespace

std::string JsStringEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      // Escaping the angle brackets keeps a value containing "</script>" from closing the script
      // element early.
      case '<': out += "\\u003C"; continue;
      case '>': out += "\\u003E"; continue;
      case '&': out += "\\u0026"; continue;
      case '=': out += "\\u003D"; continue;
      default: break;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script engines.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the sequence; the loop's ++i passes the first.
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string OidcLoginPage(std::string_view tokenId, std::string_view userId) {
  return Page("localStorage.setItem('tokenId', '" + JsStringEscape(tokenId) + "');\nlocalStorage.setItem('userId', '" +
              JsStringEscape(userId) + "');\nwindow.location.href = '/';");
}

// The message goes to sessionStorage, so it lasts only for this tab, unlike the login token in
// localStorage.
std::string OidcLoginErrorPage(std::string_view message) {
  return Page("sessionStorage.setItem('oidcLastError', '" + JsStringEscape(message) +
              "');\nwindow.location.href = '/#/login/oidcError';");
}

void ServerApp::OidcCallback(http::Request& r, http::ResponseWriter& w) {
  service::OidcCallbackRequest request;
  // An absent parameter becomes an empty string, so the two look alike to OidcLogin.
  request.error = r.Query("error").value_or("");
  request.state = r.Query("state").value_or("");
  request.code = r.Query("code").value_or("");
  request.loginStateCookie = http::RequestCookie(r.headers, "oidcLoginState");
  const service::OidcLoginResult result = service::OidcLogin(*service_, request);

  // A failed login also answers 200, because the page's script must run to show the error.
  w.status = 200;
  w.headers.Set("Content-Type", "text/html; charset=UTF-8");
  // The success page carries a login token.
  w.headers.Set("Cache-Control", "no-store");
  w.headers.Set("Referrer-Policy", "no-referrer");
  // The binding value is single-use: a replayed answer of the provider finds no cookie.
  http::SetCookie removal{.name = "oidcLoginState", .value = "", .expired = true};
  // The removal cookie is marked secure only when the external URL uses https.
  removal.secure = service::ReadGlobalReport(*service_)->externalUrl.starts_with("https:");
  w.headers.Add("Set-Cookie", http::SetCookieText(removal));
  // An empty errorMessage is what marks success.
  w.body = result.errorMessage.empty() ? OidcLoginPage(result.tokenId, result.userId) : OidcLoginErrorPage(result.errorMessage);
}

}  // namespace quarvel::srv
