/*
 * Runs the filter parser and its two helpers on accepted and refused inputs. The longer tests loop
 * over a table, and a failed check there prints the input it was on. Parsed terms are compared as
 * pairs of attribute and value, with the attribute in its normalised form.
 */
#include "internal/srv/scimsrv/filter.h"

#include <gtest/gtest.h>

namespace quarvel::scimsrv {
namespace {

using Terms = std::vector<std::pair<std::string, std::string>>;

// FilterTerm has no comparison operator, so the terms become pairs, which compare with ==. A
// refused filter stays none and is thus distinct from an empty list.
std::optional<Terms> Parse(std::string_view text) {
  const auto terms = ParseScimFilter(text);
  if (!terms) return std::nullopt;
  Terms out;
  for (const auto& t : *terms) out.emplace_back(t.attribute, t.value);
  return out;
}

// The "band" case holds "and" inside a word, where no blank precedes it, so the text is not split
// there.
TEST(ScimFilterTest, ReadsEqualityTermsJoinedByAnd) {
  const struct {
    std::string_view text;
    Terms terms;
  } cases[] = {
      {R"(userName eq "Ann")", {{"username", "Ann"}}},
      {R"(urn:ietf:params:scim:schemas:core:2.0:User:userName eq "ann")", {{"username", "ann"}}},
      {R"(USERNAME EQ "x")", {{"username", "x"}}},
      {R"(externalId Eq "E-1")", {{"externalid", "E-1"}}},
      {"\t userName eq \"x\" \r\n", {{"username", "x"}}},
      {R"(userName eq "")", {{"username", ""}}},
      {R"(userName eq "a and b")", {{"username", "a and b"}}},  // inside quotes "and" is text
      {R"(userName eq "a\b")", {{"username", "a\\b"}}},         // taken as written, no unescaping
      {R"(userName eq "a" AND externalId eq "b")", {{"username", "a"}, {"externalid", "b"}}},
      {"userName eq \"a\"\tand\nexternalId eq \"b\" and id eq \"c\"", {{"username", "a"}, {"externalid", "b"}, {"id", "c"}}},
      {R"(name.givenName eq "Ann")", {{"name.givenname", "Ann"}}},
      {R"(members.$ref eq "x")", {{"members.$ref", "x"}}},
      {R"(band eq "x")", {{"band", "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), std::optional<Terms>(c.terms)) << c.text;
}

// The near misses fail at different steps: `eq "a"` takes eq as the attribute and then finds a
// quote in the operator's place, a leading "and" is read as an attribute because nothing precedes
// it, and "and and" leaves a blank piece between the words.
TEST(ScimFilterTest, RefusesEverythingElse) {
  for (const std::string_view text : {
           R"(userName or "x")",
           R"(userName eq "a" or externalId eq "b")",
           R"(userName sw "a")",
           R"(userName ne "a")",
           R"(userName pr)",
           R"(userName eq a)",
           R"(userName eq 'a')",
           R"(userName eq "a)",
           R"(userName eq "a\"b")",  // a value holds no double quote, escaped or not
           R"(userName eq"a")",
           R"(userNameeq "a")",
           R"(eq "a")",
           R"(:userName eq "a")",
           R"(user::name eq "a")",
           R"(userName: eq "a")",
           R"(userName eq "a" and)",
           R"(and userName eq "a")",
           R"(userName eq "a"and id eq "b")",  // "and" needs white space on both sides
           R"(userName eq "a" and and id eq "b")",
           R"(not (userName eq "a"))",
           R"(emails[type eq "work"])",
           R"((userName eq "a"))",
           R"(userName eq "a" "b")",
           R"(user name eq "a")",
       })
    EXPECT_FALSE(ParseScimFilter(text)) << text;
}

TEST(ScimFilterTest, MemberSelectors) {
  EXPECT_EQ(ParseMemberSelector(R"(members[value eq "u1"])"), "u1");
  EXPECT_EQ(ParseMemberSelector("MEMBERS[ \tValue  EQ \"u1\" ]"), "u1");
  EXPECT_EQ(ParseMemberSelector(R"(x members[value eq "u2"].display)"), "u2");  // anywhere in the path
  EXPECT_EQ(ParseMemberSelector(R"(members[value eq "a"] members[value eq "b"])"), "a");
  // In "valueeq" the required blank is missing, and the blank in "members [" breaks the opening
  // text.
  for (const std::string_view path : {"members", R"(members[value eq u1])", R"(members[valueeq "u1"])", R"(members[value eq "u1")",
                                       R"(members[display eq "u1"])", R"(members [value eq "u1"])"})
    EXPECT_FALSE(ParseMemberSelector(path)) << path;
}

// A name ending in ":" has nothing after its last colon and becomes empty.
TEST(ScimFilterTest, AttributeNamesAreNormalised) {
  EXPECT_EQ(NormalizeScimAttr("  urn:ietf:params:scim:schemas:core:2.0:User:userName \t"), "username");
  EXPECT_EQ(NormalizeScimAttr("name.familyName"), "name.familyname");
  EXPECT_EQ(NormalizeScimAttr("a:"), "");
}

}  // namespace
}  // namespace quarvel::scimsrv
