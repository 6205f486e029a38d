// Global settings, the login page's public part and logo, backups and the instance information
// over the API.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/service/version.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/tool/tool.h"

namespace quarvel::apisrvV1 {
namespace {

// The length is passed because the literal holds zero bytes: built from the pointer alone, the
// string would end before the first of them, with 8 bytes instead of 16. Keep the 16 in step with
// the literal if it changes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// Carries a script element on purpose. The upload is expected to be accepted and served back byte
// for byte, so the response headers alone keep the script from running.
const std::string kSvg = R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";

class SettingsApiTest : public ApiServerTest {
 protected:
  // The current settings with the given changes, as an update body.
  json Settings(const json& changes) {
    // Starts from the stored settings, so changes made by earlier updates in the same test stay in
    // the body unless a test overrides them.
    json s = Call("GET", "/globalReport", admin_).body;
    s.erase("backendDatabaseType");
    s.erase("customLogoUpdateTs");
    // A merge patch treats null as "remove this key". With {"customLogoContent": null} the body
    // therefore goes out without customLogoContent, not with a null in it.
    s.merge_patch(changes);
    return s;
  }
  // Sends as administrator and returns the answer unchecked, so that the same helper serves both
  // accepted and refused updates.
  Answer Update(const json& changes) { return Call("PUT", "/global", admin_, Settings(changes).dump()); }
};

// The login page reads the public report and the logo without a token. The logo is served with
// its own type, never sniffed and sandboxed, so that an SVG cannot run script on our origin.
TEST_P(SettingsApiTest, PublicReportAndLogo) {
  const Answer report = Call("GET", "/publicGlobalReport");
  ASSERT_EQ(report.status, 200);
  // Compares the whole body, so a field newly added to this report fails here until someone
  // decides that it may be read without a login.
  EXPECT_EQ(report.body, json({{"customLogoFg", false},
                               {"customLogoRoundedFg", nullptr},
                               {"customLogoUpdateTs", nullptr},
                               {"loginWelcomeMessage", nullptr},
                               {"os", "LINUX"},
                               {"disableLocalCommandTasksFg", false},
                               {"disableAnsiblePlaybookTasksFg", false}}));
  EXPECT_EQ(Call("GET", "/customLogo").body, Error("not_found"));

  // Both uploads go through the same settings, the second replacing the first. None of the keys
  // set here names a type, so the expected one has to come from the content.
  for (const auto& [content, type] : {std::pair{kPng, "image/png"}, std::pair{kSvg, "image/svg+xml"}}) {
    // The content travels as Base64 because a JSON string cannot carry the PNG's raw bytes: 0x89
    // on its own is not valid UTF-8.
    const json logo = {{"customLogoFg", true}, {"customLogoRoundedFg", true}, {"customLogoContent", tool::Base64Encode(content)},
                       {"loginWelcomeMessage", "Hello"}};
    ASSERT_EQ(Update(logo).status, 200) << type;
    // Send gives the raw response, needed here because the body is an image and the headers are
    // checked too. The handler does not read the query parameter, so the logo is the same with or
    // without it.
    const http::ResponseWriter w = Send("GET", "/customLogo?customLogoUpdateTs=1");
    EXPECT_EQ(w.status, 200) << type;
    EXPECT_EQ(w.body, content);
    EXPECT_EQ(w.headers.Get("Content-Type"), type);
    EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
    // Searches for single directives rather than comparing the whole policy, so others, such as
    // the one for styles, can change without touching this test.
    EXPECT_NE(w.headers.Get("Content-Security-Policy").find("sandbox"), std::string_view::npos);
    EXPECT_NE(w.headers.Get("Content-Security-Policy").find("default-src 'none'"), std::string_view::npos);
  }
  const Answer withLogo = Call("GET", "/publicGlobalReport");
  EXPECT_EQ(withLogo.body["customLogoFg"], true);
  EXPECT_EQ(withLogo.body["customLogoRoundedFg"], true);
  // Only the kind of value is checked, as the timestamp differs from run to run.
  EXPECT_TRUE(withLogo.body["customLogoUpdateTs"].is_number());
  EXPECT_EQ(withLogo.body["loginWelcomeMessage"], "Hello");

  // Turning the logo off must clear what belongs to it: customLogoRoundedFg is not among these
  // changes, yet it reads null afterwards. A welcome message of blanks also comes back as null.
  ASSERT_EQ(Update({{"customLogoFg", false}, {"customLogoContent", nullptr}, {"loginWelcomeMessage", " "}}).status, 200);
  EXPECT_EQ(Send("GET", "/customLogo").status, 404);
  const Answer without = Call("GET", "/publicGlobalReport");
  EXPECT_EQ(without.body["customLogoFg"], false);
  EXPECT_TRUE(without.body["customLogoRoundedFg"].is_null());
  EXPECT_TRUE(without.body["customLogoUpdateTs"].is_null());
  EXPECT_TRUE(without.body["loginWelcomeMessage"].is_null());
}

// Any user reads the settings and the information routes; only administrators change settings
// or read the support report.
TEST_P(SettingsApiTest, GlobalSettingsAndInformation) {
  // Numbers out of range are adjusted, not refused: the update answers 200, with 0 connections
  // raised to 1 and a retention of 20000 lowered to 10000.
  const Answer updated = Update({{"externalUrl", "https://quarvel.example"}, {"maxConcurrentSshConnection", 0},
                                 {"executionRetentionPeriod", 20000}});
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body["externalUrl"], "https://quarvel.example");
  EXPECT_EQ(updated.body["maxConcurrentSshConnection"], 1);
  EXPECT_EQ(updated.body["executionRetentionPeriod"], 10000);
  // A plain user's read must equal the answer of the update, which shows that the answer holds the
  // adjusted values as stored, not the ones sent.
  EXPECT_EQ(Call("GET", "/globalReport", bob_).body, updated.body);

  // CheckAdminWriter runs before the handler reads the body, so these two refusals depend on the
  // caller alone. A demo user gets a message of its own.
  EXPECT_EQ(Call("PUT", "/global", bob_, Settings({}).dump()).body, Error("forbidden", "Only administrator can perform this action"));
  EXPECT_EQ(Call("PUT", "/global", demo_, Settings({}).dump()).body, Error("forbidden", "Demo users cannot perform this action"));
  EXPECT_EQ(Call("GET", "/supportReport", bob_).body, Error("forbidden", "Only administrator can perform this action"));
  const Answer support = Call("GET", "/supportReport", admin_);
  // Lower case here, while the public report of the same server says LINUX: the two reports spell
  // the system differently, and clients see both.
  EXPECT_EQ(support.body["os"], "linux");
  EXPECT_EQ(support.body["backendDatabaseType"], GetParam() == store::Backend::Sqlite ? "SQLITE" : "POSTGRESQL");

  const Answer release = Call("GET", "/lastReleaseVersion", bob_);
  EXPECT_EQ(release.status, 200);
  EXPECT_TRUE(release.body.is_null());
  // Sent raw to compare the text exactly: the handler writes the service's document without
  // parsing it.
  const http::ResponseWriter dependencies = Send("GET", "/dependencies", bob_);
  EXPECT_EQ(dependencies.status, 200);
  EXPECT_EQ(dependencies.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(dependencies.body, service::JsonDependencies(*s_));
}

// Covers normalising, the rights to change and launch, and then launches with no folder, a missing
// one and a real one. Only SQLite gets as far as judging the folder.
TEST_P(SettingsApiTest, Backups) {
  // A maxNumber of 0 becomes 1 and a blank cron expression becomes null. The blank is accepted
  // because the body does not ask for a schedule; with scheduledFg true the same blank is refused.
  const Answer normalised = Call("PUT", "/backupSettings", admin_, R"({"folder": "", "maxNumber": 0, "cronExpression": "  "})");
  ASSERT_EQ(normalised.status, 200);
  EXPECT_EQ(normalised.body["maxNumber"], 1);
  EXPECT_TRUE(normalised.body["cronExpression"].is_null());
  EXPECT_EQ(Call("GET", "/backupSettings", bob_).body, normalised.body);
  EXPECT_EQ(Call("GET", "/backupSettingsReport", bob_).body, normalised.body);
  EXPECT_EQ(Call("PUT", "/backupSettings", bob_, "{}").body, Error("forbidden", "Only administrator can perform this action"));
  EXPECT_EQ(Call("POST", "/backupSettings/launch", demo_).body, Error("forbidden", "Demo users cannot perform this action"));

  const std::string folder = dir_ + "/backups";
  std::filesystem::create_directories(folder);
  const bool sqlite = GetParam() == store::Backend::Sqlite;
  // Saves the settings, then launches with them. The save must succeed even for a missing folder,
  // since the folder is judged at launch. EXPECT is used because ASSERT returns without a value,
  // which a lambda returning an answer does not allow.
  const auto launch = [&](const json& settings) {
    EXPECT_EQ(Call("PUT", "/backupSettings", admin_, settings.dump()).status, 200) << settings;
    return Call("POST", "/backupSettings/launch", admin_);
  };
  // On PostgreSQL the given text is ignored: the backend is refused whatever the folder is, so the
  // same message is expected for all three launches.
  const auto refusal = [&](const std::string& text) {
    return Error("invalid_request", sqlite ? text : "Backup via Quarvel is only supported with a sqlite backend");
  };
  EXPECT_EQ(launch({{"folder", ""}}).body, refusal("Backup folder is not set"));
  EXPECT_EQ(launch({{"folder", folder + "/missing"}}).body, refusal("Backup folder is invalid"));
  const Answer launched = launch({{"folder", folder}, {"maxNumber", 3}});
  if (sqlite) {
    EXPECT_EQ(launched.status, 200);
    EXPECT_EQ(launched.body, json::object());
    // Looked for right after the answer, without polling: the backup must be on disk before the
    // launch route answers.
    EXPECT_TRUE(std::filesystem::exists(folder + "/quarvel.backup"));
  } else {
    // Reached only when the backend is not SQLite, where refusal ignores its argument, hence the
    // empty text.
    EXPECT_EQ(launched.body, refusal(""));
  }
}

// Every message of the settings routes, with its code.
TEST_P(SettingsApiTest, EveryRefusalWithItsCode) {
  const auto bad = [](const std::string& text) { return Error("invalid_request", text); };
  EXPECT_EQ(Update({{"timeoutDurationUnit", "WEEK"}}).body, bad("Timout unit is invalid"));
  EXPECT_EQ(Update({{"externalUrl", "https://quarvel.example/path"}}).body, bad("Wrong format for external URL"));
  EXPECT_EQ(Update({{"customLogoFg", true}}).body, bad("Missing image content"));
  // The space and the exclamation mark are outside the Base64 alphabet, so this stops at decoding.
  // The next case decodes well and fails only on the image format.
  EXPECT_EQ(Update({{"customLogoFg", true}, {"customLogoContent", "not base64!"}}).body, bad("Wrong image content"));
  EXPECT_EQ(Update({{"customLogoFg", true}, {"customLogoContent", tool::Base64Encode("GIF89a....")}}).body,
            bad("Image format should be png, jpeg or svg"));
  EXPECT_EQ(Call("PUT", "/backupSettings", admin_, R"({"scheduledFg": true, "cronExpression": " "})").body,
            bad("Cron expression is empty"));
  // Minutes run from 0 to 59, so 61 makes an expression that is filled in but invalid, unlike the
  // blank one above.
  EXPECT_EQ(Call("PUT", "/backupSettings", admin_, R"({"scheduledFg": true, "cronExpression": "61 * * * *"})").body,
            bad("Cron expression is invalid"));
  // Nothing refused was stored.
  EXPECT_EQ(Call("GET", "/globalReport", admin_).body["customLogoFg"], false);
  // Both refused bodies asked for true, so false shows that neither was saved, not even in part.
  EXPECT_EQ(Call("GET", "/backupSettings", admin_).body["scheduledFg"], false);
}

// Supplies the backends that GetParam returns; a TEST_P suite runs no test until it is
// instantiated.
QUARVEL_STORE_TEST_SUITE(SettingsApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
