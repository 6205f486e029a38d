/*
 * Checks that values put into the login pages stay inside their JavaScript string literals, first
 * on the escaper alone and then through both page builders, by searching the HTML for the exact
 * script lines.
 */
#include "internal/srv/oidc_callback.h"

#include <gtest/gtest.h>

namespace quarvel::srv {
namespace {

TEST(OidcCallbackPageTest, ValuesCannotLeaveTheirStringNorTheScript) {
  EXPECT_EQ(JsStringEscape("it's \"x\" \\ </script><b>&a=1"),
            "it\\'s \\\"x\\\" \\\\ \\u003C/script\\u003E\\u003Cb\\u003E\\u0026a\\u003D1");
  // The bytes E2 80 A8 are U+2028 in UTF-8 and come out as one escape, while é, also multi-byte,
  // passes unchanged.
  EXPECT_EQ(JsStringEscape(std::string("a\nb\x01\x7f", 5) + "\xE2\x80\xA8" + "é"), "a\\u000Ab\\u0001\\u007F\\u2028é");

  const std::string error = OidcLoginErrorPage("Bad '</script>");
  EXPECT_NE(error.find("sessionStorage.setItem('oidcLastError', 'Bad \\'\\u003C/script\\u003E');"), std::string::npos) << error;
  EXPECT_NE(error.find("window.location.href = '/#/login/oidcError';"), std::string::npos);
  EXPECT_EQ(error.find("</script>"), error.rfind("</script>"));  // only the page's own

  const std::string login = OidcLoginPage("tok-_=", "01USER");
  EXPECT_NE(login.find("localStorage.setItem('tokenId', 'tok-_\\u003D');"), std::string::npos) << login;
  EXPECT_NE(login.find("localStorage.setItem('userId', '01USER');"), std::string::npos);
  EXPECT_NE(login.find("<html lang=\"en\">"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::srv
