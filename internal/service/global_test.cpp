/*
 * Exercises the settings rules, first the two pure checks and then the service on a real store.
 * The TEST_P cases start from OpenService and mostly send a ValidEdit with one or two fields
 * changed, then compare what the update answers with what later reads give. Some write SQL
 * straight to the store, behind the service's back, to tell a cached answer from a fresh one. One
 * runs readers against a series of updates to check the version rule of the caches.
 */
#include "internal/service/global.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/global.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::service {
namespace {

using store::tasktest::ExpectSentinel;

class GlobalSettingsTest : public ServiceTest {};

// Passes every check and lies inside both clamps, so a test that changes one field sees the effect
// of that field alone.
model::GlobalEdit ValidEdit() {
  model::GlobalEdit e;
  e.externalUrl = "https://quarvel.example.com:8443";
  e.maxConcurrentSshConnection = 20;
  e.timeout = 3;
  e.timeoutDurationUnit = model::DurationUnit::Hour;
  e.executionRetentionPeriod = 15;
  return e;
}

// The length is passed because the bytes contain zeros; without it the string would end at the
// first one, after 8 of the 16 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);

TEST(GlobalRules, ExternalUrls) {
  const struct {
    const char* url;
    bool valid;
  } cases[] = {
      {"http://quarvel.example.com", true}, {"https://quarvel.example.com:8443", true}, {"HTTPS://Q.example", true},
      {"http://10.0.0.1:6700", true},       {"http://[::1]:6700", true},                 {"http://user@host", true},
      {"http://q.example/", false},         {"http://q.example?a=1", false},            {"http://q.example?", false},
      {"http://q.example#x", false},        {"http://q.example/path", false},           {"ftp://q.example", false},
      {"q.example:6700", false},            {"http://", false},                         {"http://:6700", false},
      {"http://q.example:80a", false},      {"http://q example", false},                {"", false},
  };
  // The bare "?" case shows that the character itself is refused, not just a query after it;
  // ":6700" alone fails for its empty host.
  for (const auto& c : cases) EXPECT_EQ(IsValidExternalUrl(c.url), c.valid) << c.url;
}

TEST(GlobalRules, LogoSniffing) {
  EXPECT_EQ(SniffLogoMimeType(kPng), "image/png");
  EXPECT_EQ(SniffLogoMimeType(kJpeg), "image/jpeg");
  // Line feeds, spaces and a tab are mixed to show that the sniffer skips them in any order.
  EXPECT_EQ(SniffLogoMimeType("\n\n  \t<?xml version=\"1.0\"?><svg/>"), "image/svg+xml");
  EXPECT_EQ(SniffLogoMimeType("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "");
  EXPECT_EQ(SniffLogoMimeType("\xef\xbb\xbf<?xml version=\"1.0\"?>"), "");  // a byte-order mark is text, not XML
  EXPECT_EQ(SniffLogoMimeType("GIF89a"), "");
  EXPECT_EQ(SniffLogoMimeType(""), "");
}

TEST_P(GlobalSettingsTest, UpdateClampsChecksAndStores) {
  Service& s = OpenService();
  const struct {
    // The first row sends 0 connections and a retention of -5 and expects 1 and 0 back. The last
    // one sits on a limit with both numbers, 50,000 and 0, and must come back unchanged.
    std::int64_t connections, retention, storedConnections, storedRetention;
  } clamps[] = {{0, -5, 1, 0}, {-3, 20'000, 1, 10'000}, {60'000, 10'000, 50'000, 10'000}, {50'000, 0, 50'000, 0}};
  for (const auto& c : clamps) {
    model::GlobalEdit e = ValidEdit();
    e.maxConcurrentSshConnection = c.connections;
    e.executionRetentionPeriod = c.retention;
    const auto stored = UpdateGlobalEdit(s, e);
    EXPECT_EQ(stored->maxConcurrentSshConnection, c.storedConnections);
    EXPECT_EQ(stored->executionRetentionPeriod, c.storedRetention);
    // Both connection pools take the stored size at once.
    EXPECT_EQ(s.sshManager->sshConnectionPool.AvailableTicketCount(), c.storedConnections);
    // The WinRM pool is checked against the SSH number because the update sizes both from it.
    EXPECT_EQ(s.winrmManager->winrmConnectionPool.AvailableTicketCount(), c.storedConnections);
  }

  model::GlobalEdit e = ValidEdit();
  e.timeout = -7;  // stored as given; a run reads 0 or less as no deadline
  e.loginWelcomeMessage = "  Welcome  ";
  const auto stored = UpdateGlobalEdit(s, e);
  EXPECT_EQ(stored->externalUrl, "https://quarvel.example.com:8443");
  EXPECT_EQ(stored->timeout, -7);
  EXPECT_EQ(stored->timeoutDurationUnit, model::DurationUnit::Hour);
  EXPECT_EQ(stored->loginWelcomeMessage, "  Welcome  ");
  // Not part of the edit: the report takes the backend from the server configuration, so it
  // follows the test parameter.
  EXPECT_EQ(stored->backendDatabaseType, (GetParam() == store::Backend::Sqlite) ? model::BackendDatabaseType::Sqlite : model::BackendDatabaseType::Postgresql);
  // Three spaces trim to nothing, so the message is stored as absent rather than as blank text.
  e.loginWelcomeMessage = "   ";
  EXPECT_FALSE(UpdateGlobalEdit(s, e)->loginWelcomeMessage);

  // Every refusal leaves the stored settings as they were.
  const auto before = ReadGlobalReport(s);
  // Each entry breaks one rule of an otherwise valid edit. Both unit texts parse to Unknown, the
  // value that the update refuses.
  const struct {
    const Sentinel& error;
    std::function<void(model::GlobalEdit&)> change;
  } refusals[] = {
      {serviceerror::ErrTimoutUnitInvalid, [](model::GlobalEdit& x) { x.timeoutDurationUnit = *model::Parse<model::DurationUnit>("minute"); }},
      {serviceerror::ErrTimoutUnitInvalid, [](model::GlobalEdit& x) { x.timeoutDurationUnit = *model::Parse<model::DurationUnit>(""); }},
      {serviceerror::ErrWrongFormatExternalURL, [](model::GlobalEdit& x) { x.externalUrl = "https://q.example/"; }},
      {serviceerror::ErrWrongImageContent,
       [](model::GlobalEdit& x) {
         x.customLogoFg = true;
         // Fails in the decoder, before the type of the image is looked at.
         x.customLogoContent = "not base64!";
       }},
      {serviceerror::ErrImageFormatShouldPngJpegOrSvg,
       [](model::GlobalEdit& x) {
         x.customLogoFg = true;
         // Present but empty, which differs from no content at all: it decodes to zero bytes and
         // fails on the type, while the last entry, with no content, fails on the missing image.
         x.customLogoContent = "";
       }},
      {serviceerror::ErrImageFormatShouldPngJpegOrSvg,
       [](model::GlobalEdit& x) {
         x.customLogoFg = true;
         // Valid base64 this time, so the refusal comes from the sniffer, which wants an XML
         // declaration.
         x.customLogoContent = tool::Base64Encode("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
       }},
      {serviceerror::ErrMissingImageContent, [](model::GlobalEdit& x) { x.customLogoFg = true; }},
  };
  for (const auto& r : refusals) {
    model::GlobalEdit x = ValidEdit();
    // A number inside the clamps and unlike the stored 20, so that a refused edit which still
    // reached the store or the cache would show up below.
    x.maxConcurrentSshConnection = 999;
    r.change(x);
    ExpectSentinel(r.error, {[&] { UpdateGlobalEdit(s, x); }});
  }
  const auto after = ReadGlobalReport(s);
  EXPECT_EQ(after->maxConcurrentSshConnection, before->maxConcurrentSshConnection);
  EXPECT_FALSE(after->customLogoFg);
}

TEST_P(GlobalSettingsTest, LogoIsKeptReplacedAndCleared) {
  Service& s = OpenService();
  model::GlobalEdit e = ValidEdit();
  e.customLogoFg = true;
  e.customLogoContent = tool::Base64Encode(kPng);
  const auto first = UpdateGlobalEdit(s, e);
  EXPECT_TRUE(first->customLogoFg);
  // The edit left the rounding out; with the logo on it is stored as false, not as absent.
  EXPECT_EQ(first->customLogoRoundedFg, false);
  ASSERT_TRUE(first->customLogoUpdateTs);
  auto logo = ReadCustomLogo(s);
  EXPECT_EQ(logo->Content, kPng);
  EXPECT_EQ(logo->MimeType, "image/png");
  EXPECT_EQ(ReadCustomLogo(s), logo);  // cached

  // Saved again without an image: the image stays, its time and rounding change.
  e.customLogoContent.reset();
  e.customLogoRoundedFg = true;
  const auto second = UpdateGlobalEdit(s, e);
  EXPECT_EQ(second->customLogoRoundedFg, true);
  EXPECT_GT(*second->customLogoUpdateTs, *first->customLogoUpdateTs);
  EXPECT_EQ(ReadCustomLogo(s)->Content, kPng);

  // The blank lines are skipped for sniffing only; the content read back must still contain them.
  const std::string svg = "\r\n\r\n<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  e.customLogoContent = tool::Base64Encode(svg);
  UpdateGlobalEdit(s, e);
  logo = ReadCustomLogo(s);
  EXPECT_EQ(logo->Content, svg);
  EXPECT_EQ(logo->MimeType, "image/svg+xml");

  e.customLogoFg = false;
  e.customLogoContent.reset();
  // Switching the logo off clears its columns, and ReadCustomLogo then answers empty strings
  // instead of failing.
  const auto off = UpdateGlobalEdit(s, e);
  EXPECT_FALSE(off->customLogoFg);
  EXPECT_FALSE(off->customLogoRoundedFg);
  EXPECT_FALSE(off->customLogoUpdateTs);
  EXPECT_EQ(ReadCustomLogo(s)->Content, "");
  EXPECT_EQ(ReadCustomLogo(s)->MimeType, "");
  e.customLogoFg = true;  // on again, no image anywhere
  // Proves that the image was really erased: had it merely been hidden, this edit would have found
  // it and passed.
  ExpectSentinel(serviceerror::ErrMissingImageContent, {[&] { UpdateGlobalEdit(s, e); }});

  e.customLogoContent = tool::Base64Encode(kJpeg);
  UpdateGlobalEdit(s, e);
  EXPECT_EQ(ReadCustomLogo(s)->MimeType, "image/jpeg");
}

TEST_P(GlobalSettingsTest, CacheIsSharedDroppedOnUpdateAndNeverKeepsTheFallback) {
  Service& s = OpenService();
  const auto seeded = ReadGlobalReport(s);
  // Compares the pointers, so an equal copy would not pass.
  EXPECT_EQ(ReadGlobalReport(s), seeded);  // one shared record
  EXPECT_EQ(seeded->maxConcurrentSshConnection, 500);

  model::GlobalEdit e = ValidEdit();
  e.disableTaskSchedulingFg = true;
  UpdateGlobalEdit(s, e);
  const auto updated = ReadGlobalReport(s);
  EXPECT_TRUE(updated->disableTaskSchedulingFg);
  EXPECT_EQ(updated->maxConcurrentSshConnection, 20);
  EXPECT_FALSE(seeded->disableTaskSchedulingFg);  // a record held before keeps its values

  // Writes that bypass the service are not seen until the next update drops the cache.
  store_->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE global SET max_concurrent_ssh_connection = 77"); });
  EXPECT_EQ(ReadGlobalReport(s)->maxConcurrentSshConnection, 20);

  // Without the row the store's seed values stand in, for that read only.
  store_->Write(nullptr, [](store::Tx& tx) { tx.Exec("DELETE FROM global"); });
  UpdateGlobalExternalUrlFromServerConfig(s);  // no URL given: nothing happens
  // Throws while reading the row, before the commit and the drops, which is why the report cached
  // earlier is still answered below.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { UpdateGlobalEdit(s, ValidEdit()); }});
  // The last successful update dropped the logo and nothing has read it since, so this goes to the
  // store and finds no row.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadCustomLogo(s); }});
  EXPECT_EQ(ReadGlobalReport(s)->maxConcurrentSshConnection, 20);  // still the cached record

  // A second service on the same store, with caches of its own; the first one would go on
  // answering its cached 20.
  const auto fresh = Service::New(*config_, *store_);  // an empty cache
  EXPECT_EQ(ReadGlobalReport(*fresh)->maxConcurrentSshConnection, 500);
  EXPECT_EQ(ReadPublicGlobalReport(*fresh).customLogoFg, false);  // never fails
  store_->Write(nullptr, [](store::Tx& tx) {
    tx.Exec("INSERT INTO global (external_url, max_concurrent_ssh_connection, execution_retention_period) "
            "VALUES ('http://back.example', 42, 3)");
  });
  // Had either read above cached the seed values, this would still give 500 instead of the 42 just
  // inserted.
  EXPECT_EQ(ReadGlobalReport(*fresh)->maxConcurrentSshConnection, 42);
}

TEST_P(GlobalSettingsTest, ReadsDuringUpdatesNeverLeaveAnOlderRecordCached) {
  Service& s = OpenService();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // The readers keep both caches being rebuilt while the main thread updates. One may read the row
  // with 6 and finish after the update to 7; the raised version must then keep its record out of
  // the cache.
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        ReadGlobalReport(s);
        ReadCustomLogo(s);
      }
    });
  model::GlobalEdit e = ValidEdit();
  for (int i = 1; i <= 40; ++i) {
    e.maxConcurrentSshConnection = i;
    UpdateGlobalEdit(s, e);
    // EXPECT and not ASSERT: a failed ASSERT would leave the function with the threads still
    // joinable, and destroying those ends the process.
    EXPECT_EQ(ReadGlobalReport(s)->maxConcurrentSshConnection, i);
  }
  done = true;
  for (auto& t : readers) t.join();
  // Asked again once the readers are gone, to catch an older record stored by a read that finished
  // last.
  EXPECT_EQ(ReadGlobalReport(s)->maxConcurrentSshConnection, 40);
}

TEST_P(GlobalSettingsTest, ExternalUrlOfTheCommandLine) {
  // Set before the service is opened; the report shows it without a direct call to the update
  // here.
  config_->SetExternalUrl("http://cli.example:6700");
  Service& s = OpenService();
  EXPECT_EQ(ReadGlobalReport(s)->externalUrl, "http://cli.example:6700");
  // Reads the row itself, past the cache, to show that the URL was stored.
  EXPECT_EQ(store::ReadGlobalEditEntity(*store_, nullptr).ExternalUrl, "http://cli.example:6700");

  // The trailing slash is refused before the transaction and the drop, so the row and the cached
  // report keep the earlier URL.
  config_->SetExternalUrl("http://cli.example:6700/");
  ExpectSentinel(serviceerror::ErrWrongFormatExternalURL, {[&] { UpdateGlobalExternalUrlFromServerConfig(s); }});
  EXPECT_EQ(ReadGlobalReport(s)->externalUrl, "http://cli.example:6700");
}

TEST_P(GlobalSettingsTest, PublicReport) {
  // This flag reaches the public report from the server configuration, not from the settings row.
  config_->SetDisableAnsiblePlaybookTasks(true);
  Service& s = OpenService();
  model::GlobalEdit e = ValidEdit();
  e.loginWelcomeMessage = "Hello";
  UpdateGlobalEdit(s, e);
  const model::PublicGlobalReport r = ReadPublicGlobalReport(s);
  EXPECT_EQ(r.os, "LINUX");
  EXPECT_EQ(r.loginWelcomeMessage, "Hello");
  EXPECT_FALSE(r.disableLocalCommandTasksFg);
  EXPECT_TRUE(r.disableAnsiblePlaybookTasksFg);
}

QUARVEL_STORE_TEST_SUITE(GlobalSettingsTest);

}  // namespace
}  // namespace quarvel::service
