/*
 * Tables of inputs and expected results for the form parser and the Content-Type check, and a
 * published vector for the HMAC that the forge sender checks build on. The two tables keep
 * "nothing found" apart from "refused": an absent list for a malformed form text, an exception for
 * a malformed media type.
 */
#include "internal/srv/webhooksrv/form.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/error.h"
#include "internal/srv/webhooksrv/signature.h"

namespace quarvel::webhooksrv {
namespace {

TEST(FormTest, ParsesUrlEncodedListsAndRefusesMalformedOnes) {
  struct Case {
    const char* text;
    std::optional<FormValues> values;
  };
  // The empty text is a valid list without pairs, so it gives an engaged, empty value and not
  // nullopt.
  const Case cases[] = {
      {"", FormValues{}},
      {"A=1&B=2&A=3", FormValues{{"A", "1"}, {"B", "2"}, {"A", "3"}}},
      {"MESSAGE=hello+world%21&&EMPTY=&FLAG", FormValues{{"MESSAGE", "hello world!"}, {"EMPTY", ""}, {"FLAG", ""}}},
      {"K%3D=v%3d%26x=y", FormValues{{"K=", "v=&x=y"}}},  // decoded "=" and "&" stay inside
      {"BYTES=%00%ff", FormValues{{"BYTES", std::string("\0\xff", 2)}}},
      {"A=%zz", std::nullopt},
      {"A=1&B=%4", std::nullopt},  // cut short at the end
      {"A=%", std::nullopt},
      {"A=1;B=2", std::nullopt},
      {"A=1&B=%3B", FormValues{{"A", "1"}, {"B", ";"}}},  // an encoded ";" is a plain byte
  };
  for (const Case& c : cases) EXPECT_EQ(ParseForm(c.text), c.values) << c.text;
}

TEST(FormTest, RecognisesTheFormMediaTypeAndRefusesMalformedContentTypes) {
  struct Case {
    const char* contentType;
    int form;  // 1 form, 0 another type, -1 not a media type
  };
  // A malformed parameter is refused even behind the right type, while a ";" inside a quoted
  // string or at the very end does no harm.
  const Case cases[] = {
      {"application/x-www-form-urlencoded", 1},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", 1},
      {" application/x-www-form-urlencoded ; charset=\"utf-8; x\" ;", 1},
      {"application/json", 0},
      {"multipart/form-data; boundary=xyz", 0},
      {"text", 0},
      {"application/x-www-form-urlencoded; charset", -1},
      {"application/x-www-form-urlencoded; =utf-8", -1},
      {"application/x-www-form-urlencoded; charset=\"open", -1},
      {"application/x-www-form-urlencoded; a=b c", -1},
      {"application/", -1},
      {"/form", -1},
      {"application/json(x)", -1},
  };
  for (const Case& c : cases) {
    // The throwing cases are split off first, since such a call gives no value to compare.
    if (c.form < 0) EXPECT_THROW(IsFormContentType(c.contentType), Error) << c.contentType;
    else EXPECT_EQ(IsFormContentType(c.contentType), c.form == 1) << c.contentType;
  }
}

TEST(SignatureTest, HmacSha256IsLowerCaseHex) {
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Empty input still gives a full digest: 32 bytes of two digits.
  EXPECT_EQ(HmacSha256Hex("", "").size(), 64u);
}

}  // namespace
}  // namespace quarvel::webhooksrv
