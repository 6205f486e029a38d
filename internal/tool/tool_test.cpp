/*
 * Checks the shared helpers together with the civil date type, the command builder and the SMTP
 * login policy. Most tests compare fixed inputs with exact results, and refusals are expected as
 * exceptions. The identifier test repeats its calls to look at order and uniqueness, and the port
 * test opens real loopback sockets, so it depends on the machine it runs on.
 */
#include "internal/tool/tool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include "internal/tool/civil_time.h"
#include "internal/tool/command.h"
#include "internal/tool/smtp_auth.h"

namespace quarvel::tool {
namespace {

TEST(BashQuote, Cases) {
  EXPECT_EQ(BashQuote(""), "''");
  EXPECT_EQ(BashQuote("abc-1.2/x"), "abc-1.2/x");
  EXPECT_EQ(BashQuote("user@host:path,a=b%c+d_e"), "user@host:path,a=b%c+d_e");
  EXPECT_EQ(BashQuote("a b"), "'a b'");
  EXPECT_EQ(BashQuote("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(BashQuote("$(rm -rf /)"), "'$(rm -rf /)'");
  // The letter is outside ASCII, so it is quoted although a shell would not treat it specially.
  EXPECT_EQ(BashQuote("é"), "'é'");
}

TEST(IsValidSlug, Cases) {
  for (const char* ok : {"my-project-2", "a", "0-x"}) EXPECT_TRUE(IsValidSlug(ok)) << ok;
  for (const char* bad : {"", "My-Project", "-x", "x-", "a--b", "a_b", "a b"}) EXPECT_FALSE(IsValidSlug(bad)) << bad;
}

TEST(CreateUlid, ShapeOrderAndUniqueness) {
  std::set<std::string> seen;
  // Empty for the first round, and no text sorts before an empty one, so the order check then
  // passes without a special case.
  std::string previous;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = CreateUlid();
    ASSERT_EQ(id.size(), 26u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
      return std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c) != std::string_view::npos;
    })) << id;
    EXPECT_LE(id[0], '7');  // 128 bits in 130: the first character holds 3 bits
    // The 10 time characters never go backwards.
    EXPECT_GE(id.substr(0, 10), previous.substr(0, std::min<std::size_t>(10, previous.size())));
    previous = id;
    // insert reports false in second when the set already holds the identifier, so a repeat among
    // the 2000 fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(CivilTime, TextAndJson) {
  EXPECT_EQ(CivilTime{}.String(), "0001-01-01");
  EXPECT_EQ(nlohmann::json(CivilTime{}).dump(), "\"0001-01-01\"");
  EXPECT_EQ(MustStringToCivilTime(""), CivilTime{});
  EXPECT_EQ(MustStringToCivilTime("2024-02-29"), (CivilTime{2024, 2, 29}));
  // 2023 is no leap year: this conversion turns an impossible date into the default value, while
  // reading one from JSON throws.
  EXPECT_EQ(MustStringToCivilTime("2023-02-29"), CivilTime{});
  CivilTime c{2020, 5, 6};
  EXPECT_THROW(nlohmann::json("2024-02-30").get_to(c), std::exception);
  nlohmann::json(nullptr).get_to(c);
  // Covers both steps above: neither the rejected date nor the JSON null may change the value c
  // already had.
  EXPECT_EQ(c, (CivilTime{2020, 5, 6}));
  nlohmann::json("2024-03-09").get_to(c);
  EXPECT_EQ(c.String(), "2024-03-09");
}

TEST(Base64, RoundTripAndErrors) {
  // The last sample contains a NUL, so its length is given explicitly; otherwise the string would
  // end before its first byte.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  // In turn: an incomplete group, a character outside the alphabet, padding that starts too early,
  // and data after padding.
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Z===", "Zm=v"}) EXPECT_THROW(Base64Decode(bad), std::exception) << bad;
}

TEST(EscapeJsonHtml, EscapesMarkup) { EXPECT_EQ(EscapeJsonHtml(R"({"a":"<b>&"})"), R"({"a":"\u003cb\u003e\u0026"})"); }

TEST(CommandContext, PowerShellEncodedCommand) {
  const Command c = CommandContext(DefaultLogger(), true, "echo hi", "ignored", {"x"});
  EXPECT_EQ(c.program, "pwsh");
  const std::vector<std::string> want = {"-NoLogo", "-NoProfile", "-NonInteractive", "-OutputFormat", "text",
                                         "-ExecutionPolicy", "Bypass", "-EncodedCommand", "ZQBjAGgAbwAgAGgAaQA="};
  EXPECT_EQ(c.args, want);
  const Command direct = CommandContext(DefaultLogger(), false, "", "ls", {"-l"});
  EXPECT_EQ(direct.program, "ls");
  EXPECT_EQ(direct.args, std::vector<std::string>{"-l"});
}

TEST(PlainOrLoginAuth, Policy) {
  PlainOrLoginAuth remote("u", "p", "mail.example.com");
  EXPECT_THROW(remote.Start({"mail.example.com", false, {"PLAIN"}}), std::exception);
  EXPECT_THROW(remote.Start({"other.example.com", true, {"PLAIN"}}), std::exception);
  auto [mech, first] = remote.Start({"mail.example.com", true, {"LOGIN", "PLAIN"}});
  EXPECT_EQ(mech, "PLAIN");
  EXPECT_EQ(first, std::string("\0u\0p", 4));
  // PLAIN has sent everything in its first response, so a further challenge is an error.
  EXPECT_THROW(remote.Next("more", true), std::exception);

  PlainOrLoginAuth local("u", "p", "localhost");
  EXPECT_EQ(local.Start({"localhost", false, {"LOGIN"}}).first, "LOGIN");
  EXPECT_EQ(local.Next("Username:", true), "u");
  EXPECT_EQ(local.Next("Password:", true), "p");
  EXPECT_EQ(local.Next("", false), std::nullopt);
  EXPECT_THROW(local.Next("Other:", true), std::exception);
}

// A port nobody holds, the function's own socket included: it can be listened on at once, and a
// second call, while it is, gives another one.
TEST(GetFreeTcpPort, GivesAPortThatCanBeListenedOn) {
  const auto listenOn = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value. The socket is returned open, which keeps the port taken until the caller
    // closes it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
  };
  const int first = GetFreeTcpPort();
  const int held = listenOn(first);
  // The first port is still being listened on here, so probing it would fail as in use and another
  // has to be chosen.
  const int second = GetFreeTcpPort();
  EXPECT_NE(second, first);
  ::close(listenOn(second));
  ::close(held);
}

}  // namespace
}  // namespace quarvel::tool
