/*
 * Checks exact label matching, the lower-case slug, and the length and white space limits of claim
 * names.
 */
#include "apiV1/modelV1/enums.h"

#include <gtest/gtest.h>

namespace quarvel::model {
namespace {

TEST(Enums, LabelsSlugsAndClaims) {
  EXPECT_EQ(ExecutionStatusLabel("ABORTING"), "Aborting");
  EXPECT_EQ(ExecutionStatusLabel("aborting"), "Unknown");
  EXPECT_EQ(WebhookTypeSlug(WebhookType::Forgejo), "forgejo");
  EXPECT_TRUE(IsValidOidcExternalIdMatchingClaim(std::string(100, 'a')));
  EXPECT_FALSE(IsValidOidcExternalIdMatchingClaim(std::string(101, 'a')));
  EXPECT_FALSE(IsValidOidcExternalIdMatchingClaim(""));
  EXPECT_FALSE(IsValidOidcExternalIdMatchingClaim("a\tb"));
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \xa0 escape.
  EXPECT_FALSE(IsValidOidcExternalIdMatchingClaim("a\xc2\xa0"
                                                  "b"));
}

}  // namespace
}  // namespace quarvel::model
