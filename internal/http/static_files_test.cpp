/*
 * Checks the date and content type functions by direct calls, then the file handler through a
 * local server and an HTTP client, so that the status, headers and body are compared as a client
 * receives them. Most checks are tables of cases run in a loop, with the path or header printed on
 * failure. Two of the server tests share one small tree and all of them share one start time; the
 * last test serves the embedded web application instead.
 */
#include "internal/http/static_files.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <vector>

#include "dist/dist.h"
#include "internal/http/content_type.h"
#include "internal/http/server_testing.h"

namespace quarvel::http {
namespace {

using namespace std::chrono_literals;

// The extra 250 ms prove that the handler drops fractions: with them kept, If-Modified-Since with
// kStartText would be earlier than the file and give 200 instead of 304.
const std::chrono::system_clock::time_point kStart = std::chrono::system_clock::from_time_t(1700000000) + 250ms;
const std::string kStartText = "Tue, 14 Nov 2023 22:13:20 GMT";

// Each entry has a purpose: "assets" has an index page and "font" has none, "x.WOFF" has an
// extension in capitals, and "empty.txt" has no bytes. The ten digits of "app.js" equal their own
// offsets, which makes the range cases easy to read.
const StaticFile kTree[] = {
    {"index.html", "<html>home</html>"},
    {"assets/app.js", "0123456789"},
    {"assets/index.html", "assets home"},
    {"font/x.WOFF", "font"},
    {"empty.txt", ""},
};

TEST(StaticFiles, HttpDates) {
  EXPECT_EQ(HttpDate(kStart), kStartText);
  std::chrono::system_clock::time_point parsed;
  ASSERT_TRUE(ParseHttpDate(kStartText, parsed));
  EXPECT_EQ(parsed, std::chrono::floor<std::chrono::seconds>(kStart));
  // The clock holds the years 1678 to 2261: a date beyond them is no date here.
  for (const char* bad : {"", "yesterday", "Tue, 14 Nov 2023 22:13:20 GMT trailing", "Fri, 31 Dec 9999 23:59:59 GMT",
                          "Sat, 12 Apr 2262 00:00:00 GMT", "Mon, 01 Jan 1600 00:00:00 GMT"})
    EXPECT_FALSE(ParseHttpDate(bad, parsed)) << bad;
  // The epoch is a valid date although its count is zero. It also shows that the text is read as
  // UTC: read as local time, it would be off by the zone's offset.
  ASSERT_TRUE(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT", parsed));
  EXPECT_EQ(parsed.time_since_epoch().count(), 0);
}

TEST(StaticFiles, ContentTypes) {
  // "PHOTO.JPG" covers capitals. In "dir.d/file" the dot belongs to the folder, so the name counts
  // as having no extension and gets the default type.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},           {"a/b/app.js", "application/javascript"},
      {"global.css", "text/css"},            {"favicon.png", "image/png"},
      {"f.woff", "application/x-font-woff"}, {"f.ttf", "font/ttf"},
      {"PHOTO.JPG", "image/jpeg"},           {"p.jpeg", "image/jpeg"},
      {"p.webp", "image/webp"},              {"logo.svg", "image/svg+xml"},
      {"README.txt", "text/plain; charset=utf-8"}, {"data.bin", "application/octet-stream"},
      {"no-extension", "application/octet-stream"}, {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeByName(c.name), c.type) << c.name;
}

TEST(StaticFiles, ServesTheTree) {
  auto server = testing::StartServer(StaticFiles(kTree, kStart));
  httplib::Client client("127.0.0.1", server->Port());

  // "/assets" is 404 although the folder exists, since there is no redirect to "/assets/".
  // "/font/" is 404 because that folder has no "index.html".
  const struct {
    const char* path;
    int status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", 200, "<html>home</html>", "text/html"},
      {"/index.html", 200, "<html>home</html>", "text/html"},
      {"/assets/app.js", 200, "0123456789", "application/javascript"},
      {"/assets/", 200, "assets home", "text/html"},
      {"/assets/../index.html", 200, "<html>home</html>", "text/html"},
      {"/font/x.WOFF", 200, "font", "application/x-font-woff"},
      {"/empty.txt", 200, "", "text/plain; charset=utf-8"},
      {"/assets/missing.js", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/assets", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/font/", 404, "404 page not found\n", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.path);
    // Stops the test when no answer came, because the lines below dereference the result.
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << c.path;
    // The 404 answer returns before Last-Modified is set, so only the files are checked for it.
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Last-Modified"), kStartText) << c.path;
    }
  }

  // The path names an existing file, so the 405 can only come from the method.
  auto post = client.Post("/index.html", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");

  // HEAD must announce the 10 bytes that GET would send, yet deliver none of them.
  auto head = client.Head("/assets/app.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");
  EXPECT_EQ(head->body, "");
}

TEST(StaticFiles, ConditionalAndRangeRequests) {
  auto server = testing::StartServer(StaticFiles(kTree, kStart));
  httplib::Client client("127.0.0.1", server->Port());

  // An end beyond the file is clipped (8-100 gives 8-9), and a suffix longer than the file gives
  // all of it, still as 206. A start at the file's size or a suffix of zero is 416, whereas a
  // malformed range is ignored and gives 200. An empty contentRange means that the header is
  // absent, as the client returns an empty string for a missing one.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {{{"If-Modified-Since", kStartText}}, 304, "", ""},
      {{{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304, "", ""},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, "0123456789", ""},
      {{{"If-Modified-Since", "not a date"}}, 200, "0123456789", ""},
      {{{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-30"}}, 206, "0123456789", "bytes 0-9/10"},
      {{{"Range", "bytes=10-"}}, 416, "416 requested range not satisfiable\n", "bytes */10"},
      {{{"Range", "bytes=-0"}}, 416, "416 requested range not satisfiable\n", "bytes */10"},
      {{{"Range", "bytes=5-2"}}, 200, "0123456789", ""},       // invalid: ignored
      {{{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},   // several ranges: the whole file
      {{{"Range", "lines=1-2"}}, 200, "0123456789", ""},
      {{{"Range", "bytes=2-3"}, {"If-Range", kStartText}}, 206, "23", "bytes 2-3/10"},
      {{{"Range", "bytes=2-3"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}}, 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    httplib::Headers headers(c.headers.begin(), c.headers.end());
    auto res = client.Get("/assets/app.js", headers);
    ASSERT_TRUE(res);
    // Names the first header only, so both If-Range cases appear as "Range: bytes=2-3" in a
    // failure; the expected status tells them apart.
    const std::string label = c.headers[0].first + ": " + c.headers[0].second;
    EXPECT_EQ(res->status, c.status) << label;
    EXPECT_EQ(res->body, c.body) << label;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << label;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << label;
  }
}

TEST(StaticFiles, EmbeddedWebApplication) {
  std::vector<std::string> paths;
  std::vector<StaticFile> files;
  for (const auto& f : dist::Files()) {
    paths.emplace_back(f.path);
    // The vector has to live only until StaticFiles returns, which copies the paths into its keys.
    // The bytes remain views into the embedded data.
    files.push_back({f.path, f.bytes});
  }
  // Compares names and order, so a file added to or removed from the embedded application must be
  // changed here too.
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/app.css", "assets/app.js", "favicon.png", "font/README.txt",
                                             "global.css", "image/logo.svg", "index.html", "reset.css"}));

  auto server = testing::StartServer(StaticFiles(files, kStart));
  httplib::Client client("127.0.0.1", server->Port());
  auto index = client.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("Quarvel, an IT task scheduler"), std::string::npos);
  EXPECT_NE(index->body.find("href=\"/api/v1/doc/\""), std::string::npos);
  auto icon = client.Get("/favicon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // This is the eight-byte PNG signature. It contains no zero byte, so the literal is compared in
  // full.
  EXPECT_TRUE(icon->body.starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace quarvel::http
