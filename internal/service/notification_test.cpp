/*
 * Tests what a notification looks like on the wire and how a failed send is reported. The fixture
 * starts a fake HTTP server, points the service's tracker and push endpoints at it and creates one
 * project with its integrations on. A test then creates a notifier, sends through TestNotifier or
 * Notify, and takes the recorded requests out with Seen to compare them with golden files or
 * single fields. E-mail goes to an SMTP sink instead. The text helpers for durations, statuses and
 * issue titles are checked first, without a service.
 */
#include "internal/service/notification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/service/notification_text.h"
#include "internal/service/notifier.h"
#include "internal/service/project_cache.h"
#include "internal/service/secret.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/store/notifier.h"
#include "internal/store/project.h"
#include "internal/store/user.h"
#include "test/fake_http_server.h"
#include "test/smtp_sink.h"

namespace quarvel::service {
namespace {

namespace fs = std::filesystem;
using model::NotifierType;

TEST(NotificationTextTest, DurationsAndStatuses) {
  constexpr std::int64_t s = 1'000'000'000;
  // Durations round to whole seconds with halves going up: 0.5 s gives 1s, one nanosecond less
  // gives 0s. Hours do not roll over into days, so 26 h and 184 s read 26h3m4s. A negative value
  // that rounds to zero loses its sign. INT64_MIN, which has no positive counterpart in 64 bits,
  // is about -9223372037 s, that is 2562047 h and 2837 s, or 47m17s.
  const std::pair<std::int64_t, const char*> durations[] = {
      {0, "0s"},          {s / 2, "1s"},        {s / 2 - 1, "0s"},      {3 * s / 2, "2s"},        {59'400'000'000, "59s"},
      {90 * s, "1m30s"},  {60 * s, "1m0s"},     {3600 * s, "1h0m0s"},   {(26 * 3600 + 184) * s, "26h3m4s"},
      {-62 * s, "-1m2s"}, {-s / 4, "0s"},       {INT64_MIN, "-2562047h47m17s"},
  };
  for (const auto& [ns, text] : durations) EXPECT_EQ(DurationText(ns), text) << ns;

  // Each row holds the status, its text and whether it is final. The match is case-sensitive:
  // "done" is Unknown and not final, although "DONE" is.
  const std::tuple<const char*, const char*, bool> statuses[] = {
      {"DONE", "\U0001F7E2 Done", true},      {"FAILED", "\U0001F534 Failed", true}, {"ABORTED", "\U0001F7E0 Aborted", true},
      {"RUNNING", "\U0001F535 Started", false}, {"PENDING", "Pending", false},       {"ABORTING", "Aborting", false},
      {"done", "Unknown", false},
  };
  for (const auto& [status, text, final] : statuses) {
    EXPECT_EQ(StatusText(status), text);
    EXPECT_EQ(IsFinalStatus(status), final) << status;
  }
  // The title moves the status's coloured circle to the front and leaves the word at the end. A
  // status without a circle, such as PENDING, starts directly with "Execution".
  EXPECT_EQ(IssueTitle("DONE", "4F2QZ", "Backups", "Nightly"), "\U0001F7E2 Execution #4F2QZ of Backups / Nightly: Done");
  EXPECT_EQ(IssueTitle("PENDING", "4F2QZ", "B", "N"), "Execution #4F2QZ of B / N: Pending");
}

// What a fake tracker or chat service received: the request line, the headers that matter and
// the body (JSON indented).
std::string Describe(const httplib::Request& req) {
  std::string text = req.method + " " + req.target + "\n";
  // A fixed list in a fixed order keeps the text stable. Host is left out because it carries the
  // fake server's port.
  for (const char* name : {"Authorization", "PRIVATE-TOKEN", "Content-Type", "Accept", "Markdown", "Title", "Priority", "Click"})
    if (req.has_header(name)) text += std::string(name) + ": " + req.get_header_value(name) + "\n";
  text += "\n";
  try {
    // The ordered JSON type keeps the keys as the sender wrote them, so a golden file also pins
    // their order. A body that is not JSON lands in the catch and is kept as it came.
    text += nlohmann::ordered_json::parse(req.body).dump(2) + "\n";
  } catch (const std::exception&) {
    text += req.body + "\n";
  }
  return text;
}

// Compares with the golden file; QUARVEL_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const fs::path path = fs::path(QUARVEL_TESTDATA) / "notifications" / (name + ".golden");
  // The temporary stream is closed at the end of this statement, so the read below sees the whole
  // new file and the comparison also runs in update mode.
  if (std::getenv("QUARVEL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << path;
}

// Fixture with a running service, the admin's id and a project "p" whose integrations lead to the
// fake server. The server's handler and the test body run on different threads, so seen_ is used
// under lock_.
class NotificationTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself.
    // s_ then stays null, which TearDown checks before it closes the service.
    if (IsSkipped()) return;
    fake_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(lock_);
        seen_.push_back(Describe(req));
      }
      res.status = answer_;
      // The GraphQL answer reports success in its body, not just in the status. With answer_ at
      // 400 the next line replaces that body with the error message.
      if (req.target == "/graphql") res.set_content(R"({"data":{"issueCreate":{"success":true}}})", "application/json");
      if (answer_ == 400) res.set_content(R"({"message":"Validation Failed"})", "application/json");
    });
    fake_.Start();
    s_ = &OpenService();
    const std::string base = "http://127.0.0.1:" + std::to_string(fake_.Port());
    // These services have fixed public addresses rather than one set in the project, so the
    // service's endpoint table is redirected. GitLab, ntfy and YouTrack get their address from the
    // project row below.
    s_->issueTrackerEndpoints.githubApiUrl = base + "/github";
    s_->issueTrackerEndpoints.linearGraphqlUrl = base + "/graphql";
    s_->issueTrackerEndpoints.telegramApiUrl = base + "/telegram";
    s_->issueTrackerEndpoints.jiraCloudScheme = "http";
    s_->issueTrackerEndpoints.jiraCloudDomain = "localhost:" + std::to_string(fake_.Port());
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    // A project with every integration on, each pointing at the fake.
    store_->Write(nullptr, [&](store::Tx& tx) {
      // The row is written directly, so the tokens have to be encrypted here as the columns
      // expect. The GitLab address ends in a slash and the ntfy and YouTrack ones do not, so the
      // golden requests cover both forms.
      tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description, github_integration_enabled_fg, "
              "encrypted_github_integration_api_token, gitlab_integration_enabled_fg, gitlab_integration_instance_url, "
              "encrypted_gitlab_integration_api_token, jira_integration_enabled_fg, jira_integration_domain, "
              "jira_integration_email, encrypted_jira_integration_api_token, linear_integration_enabled_fg, "
              "encrypted_linear_integration_api_token, ntfy_integration_enabled_fg, ntfy_integration_service_url, "
              "encrypted_ntfy_integration_access_token, telegram_integration_enabled_fg, "
              "encrypted_telegram_integration_api_token, youtrack_integration_enabled_fg, youtrack_integration_service_url, "
              "encrypted_youtrack_integration_api_token) VALUES ('p', 1, 1, 'P', '', true, :t1, true, :gitlab, :t2, true, "
              "'acme', 'ops@acme.test', :t3, true, :t4, true, :ntfy, :t5, true, :t6, true, :youtrack, :t7)",
              {{"t1", EncryptSecret(*s_, "gh-token")},
               {"gitlab", base + "/gitlab/"},
               {"t2", EncryptSecret(*s_, "gl-token")},
               {"t3", EncryptSecret(*s_, "jira-token")},
               {"t4", EncryptSecret(*s_, "lin-key")},
               {"ntfy", base + "/ntfy"},
               {"t5", EncryptSecret(*s_, "ntfy-token")},
               {"t6", EncryptSecret(*s_, "bot:token")},
               {"youtrack", base + "/youtrack"},
               {"t7", EncryptSecret(*s_, "yt-token")}});
    });
    // The insert went past the service, so the project is put into its cache by hand;
    // requireIntegration decides by the cached copy.
    PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
  }
  void TearDown() override {
    if (s_ != nullptr) CloseService();
    ServiceTest::TearDown();
  }

  // Creates a notifier of the given type in project "p" as the admin. The section callback fills
  // in the part that belongs to that type, for example the webhook address for Slack.
  model::Notifier Create(NotifierType type, const std::function<void(model::NotifierNew&)>& section) {
    model::NotifierNew n;
    n.projectId = "p";
    n.name = "On call <team> & co";
    n.enabledFg = false;  // a test send still sends
    n.notifierType = type;
    section(n);
    return CreateNotifier(*s_, n, adminId_);
  }
  // Hands over the recorded requests and leaves the list empty, so a later check counts only what
  // arrived since.
  std::vector<std::string> Seen() {
    std::lock_guard lock(lock_);
    return std::exchange(seen_, {});
  }

  test::FakeHttpServer fake_;
  std::mutex lock_;
  std::vector<std::string> seen_;
  // The status the fake server answers with; a test sets it before the send it is meant for.
  int answer_ = 200;
  Service* s_ = nullptr;
  model::UserId adminId_;
};

// Runs each kind that sends over HTTP twice: once accepted, to compare the request, and once
// refused, to check the error text. E-mail has its own test below.
TEST_P(NotificationTest, TestSendOfEveryHttpKindMatchesItsGoldenRequest) {
  const std::string hook = "http://127.0.0.1:" + std::to_string(fake_.Port()) + "/hook/secret-part";
  const std::pair<const char*, model::Notifier> kinds[] = {
      {"slack", Create(NotifierType::Slack, [&](auto& n) { n.slackNotifier = model::WebhookNotifierEdit{hook}; })},
      {"discord", Create(NotifierType::Discord, [&](auto& n) { n.discordNotifier = model::WebhookNotifierEdit{hook}; })},
      {"mattermost", Create(NotifierType::Mattermost, [&](auto& n) { n.mattermostNotifier = model::WebhookNotifierEdit{hook}; })},
      {"microsoft_teams",
       Create(NotifierType::MicrosoftTeams, [&](auto& n) { n.microsoftTeamsNotifier = model::WebhookNotifierEdit{hook}; })},
      {"ntfy", Create(NotifierType::Ntfy, [](auto& n) { n.ntfyNotifier = model::NtfyNotifier{"alerts"}; })},
      {"telegram", Create(NotifierType::Telegram, [](auto& n) { n.telegramNotifier = model::TelegramNotifier{-1001234}; })},
      {"github", Create(NotifierType::Github, [](auto& n) { n.githubNotifier = model::GithubNotifier{"acme", "ops", {"alert"}}; })},
      {"gitlab", Create(NotifierType::Gitlab, [](auto& n) { n.gitlabNotifier = model::GitlabNotifier{"acme/ops", {"a", "b"}}; })},
      {"jira", Create(NotifierType::Jira, [](auto& n) { n.jiraNotifier = model::JiraNotifier{"OPS", {}}; })},
      {"linear", Create(NotifierType::Linear, [](auto& n) { n.linearNotifier = model::LinearNotifier{"team-1", {}, 0}; })},
      {"youtrack", Create(NotifierType::Youtrack, [](auto& n) { n.youtrackNotifier = model::YoutrackNotifier{"0-1", {}}; })},
  };
  for (const auto& [name, notifier] : kinds) {
    SCOPED_TRACE(name);
    // Two kinds are answered with 201, so the run also covers a success status other than 200.
    answer_ = std::string(name) == "jira" || std::string(name) == "gitlab" ? 201 : 200;
    TestNotifier(*s_, notifier.notifierId, adminId_);
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 1u);
    ExpectGolden(name, seen.front());

    // A refusal gives the status, never the address or the token.
    answer_ = 400;
    try {
      // Without a user id no role is required, so this send covers the other way of calling
      // TestNotifier.
      TestNotifier(*s_, notifier.notifierId, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const serviceerror::ErrNotSendableNotification& e) {
      // For GitHub the error text is the message from the answer's body; the other kinds report
      // the bare status.
      const std::string expected = std::string(name) == "github" ? "Validation Failed" : "HTTP status code = 400";
      EXPECT_EQ(e.Text(), "Unable to send notification: " + expected);
    }
    // Throws away the refused request, otherwise the next kind would find two requests instead of
    // one.
    Seen();
  }
}

TEST_P(NotificationTest, MessagesFollowTheStatus) {
  const std::string hook = "http://127.0.0.1:" + std::to_string(fake_.Port()) + "/hook";
  Notification n;
  // Notify takes the stored entity, not the API model, so the new notifier is read back from the
  // store. Calling Notify directly lets the test choose the status and see the sender's own error.
  n.notifier = store::ReadNotifierEntity(
      *store_, tool::Context::Background(), nullptr, Create(NotifierType::Mattermost, [&](auto& m) { m.mattermostNotifier = model::WebhookNotifierEdit{hook}; }).notifierId);
  n.shortId = "QZ4F2";
  n.projectName = "R&D <ops>";
  n.taskName = "Nightly";
  n.durationNs = 62'400'000'000;
  // A start has the status alone; an unknown status reads Unknown, in grey.
  for (const char* status : {"RUNNING", "FAILED", "SOMETHING"}) {
    n.status = status;
    Notify(*s_, tool::Context::Background(), n);
  }
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), 3u);
  const auto message = [](const std::string& described) {
    // Describe ends the headers with an empty line, so the JSON body starts two characters after
    // the first "\n\n".
    return nlohmann::json::parse(described.substr(described.find("\n\n") + 2))["attachments"][0];
  };
  EXPECT_EQ(message(seen[0])["color"], "#178494");
  EXPECT_EQ(message(seen[0])["fields"].size(), 1u);
  // The duration is the second field, present here because FAILED is final: 62.4 s rounds to 62 s
  // and reads 1m2s.
  EXPECT_EQ(message(seen[1])["fields"][1]["value"], "1m2s");
  EXPECT_EQ(message(seen[2])["color"], "#808080");
  EXPECT_EQ(message(seen[2])["fields"][0]["value"], "Unknown");
  EXPECT_EQ(message(seen[0]).size(), 11u);  // every key, the empty ones as ""
  EXPECT_EQ(message(seen[0])["title"], "Execution #QZ4F2 of R&amp;D &lt;ops&gt; / Nightly");  // markup in names is text

  // A transport failure names its cause, never the address (which holds the webhook's secret).
  store_->Write(nullptr, [&](store::Tx& tx) {
    tx.Exec("UPDATE notifier SET encrypted_webhook_notifier_url = :u", {{"u", EncryptSecret(*s_, "http://127.0.0.1:9/hook/T0SECRET")}});
  });
  // n still holds the old encrypted address, so the entity has to be read again for the update to
  // take effect.
  n.notifier = store::ReadNotifierEntity(*store_, tool::Context::Background(), nullptr, n.notifier.NotifierId);
  try {
    Notify(*s_, tool::Context::Background(), n);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("T0SECRET"), std::string::npos) << e.what();
  }

  // A switched-off integration sends nothing.
  store_->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE project SET ntfy_integration_enabled_fg = false, update_ts = 2"); });
  // The update above changed only the table. Without this call the cached project would still have
  // the integration on.
  PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
  n.notifier = store::ReadNotifierEntity(
      *store_, tool::Context::Background(), nullptr, Create(NotifierType::Ntfy, [](auto& m) { m.ntfyNotifier = model::NtfyNotifier{"t"}; }).notifierId);
  try {
    Notify(*s_, tool::Context::Background(), n);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The text has no "Unable to send notification" prefix, because that is added by the wrapping
    // in TestNotifier.
    EXPECT_EQ(e.Text(), "Ntfy integration disabled");
  }
  // The earlier call to Seen emptied the list, so this covers both the failed transport and the
  // disabled integration.
  EXPECT_TRUE(Seen().empty());
}

// The message as the server received it, without the lines that change from run to run.
std::string StableMail(const std::string& message) {
  std::istringstream in(message);
  std::string out;
  // Splitting at LF leaves the CR at the end of each line, so the golden file also pins the CRLF
  // line ends.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-Id: ", 0) != 0) out += line + "\n";
  return out;
}

TEST_P(NotificationTest, EmailOverStartTlsWithAuth) {
  test::SmtpSink smtp(QUARVEL_TEST_DIR);
  model::EmailNotifierEdit mail;
  mail.smtpHost = "127.0.0.1";
  mail.smtpPort = smtp.Port();
  mail.smtpUsername = "mailer";
  mail.smtpPassword = "mail-pass";
  mail.ignoreSslCert = true;  // a self-signed certificate
  mail.from = "Quarvel <quarvel@example.test>";
  // One recipient is a bare address and one has a display name. The envelope check below expects
  // both as bare addresses, while the golden message covers the headers.
  mail.to = "ops@example.test, Second On Call <two@example.test>";
  const model::Notifier notifier = Create(NotifierType::Email, [&](auto& n) { n.emailNotifier = mail; });
  TestNotifier(*s_, notifier.notifierId, adminId_);
  ExpectGolden("email", StableMail(smtp.Message(1)));
  EXPECT_EQ(nlohmann::json::parse(smtp.Envelope(1)),
            nlohmann::json::parse(R"({"mail_from": "quarvel@example.test", "rcpt_tos": ["ops@example.test", "two@example.test"],
                                      "tls": true, "auth_user": "mailer"})"));

  // Names can never add a header: CR and LF are dropped from the subject.
  Notification n;
  n.notifier = store::ReadNotifierEntity(*store_, tool::Context::Background(), nullptr, notifier.notifierId);
  n.shortId = "12345";
  n.status = "PENDING";
  n.projectName = "Evil\r\nBcc: victim@example.test";
  n.taskName = "Task\nX-Injected: 1";
  Notify(*s_, tool::Context::Background(), n);
  const std::string message = smtp.Message(2);
  // Cuts the message at the first empty line but keeps the CRLF of the last header, so a search
  // that includes the line end works for that header too.
  const std::string headers = message.substr(0, message.find("\r\n\r\n") + 2);
  EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\nX-Injected"), std::string::npos) << headers;
  // The text after the line break stays, joined to what came before: "Evil", CR, LF, "Bcc:"
  // becomes "EvilBcc:" inside the subject.
  EXPECT_NE(headers.find("Subject: Execution #12345 of EvilBcc: victim@example.test / TaskX-Injected: 1\r\n"), std::string::npos)
      << headers;
  // The envelope still has the two configured recipients, so the address in the project name was
  // not added as a third.
  EXPECT_EQ(nlohmann::json::parse(smtp.Envelope(2))["rcpt_tos"].size(), 2u);

  // A wrong password and an address that does not parse fail; nothing more arrives.
  store_->Write(nullptr, [&](store::Tx& tx) {
    tx.Exec("UPDATE notifier SET encrypted_email_notifier_smtp_password = :p", {{"p", EncryptSecret(*s_, "wrong")}});
  });
  n.notifier = store::ReadNotifierEntity(*store_, tool::Context::Background(), nullptr, notifier.notifierId);
  EXPECT_THROW(Notify(*s_, tool::Context::Background(), n), Error);
  // The trailing comma leaves an empty second address, which fails the whole send although the
  // first one is valid. The stored password is still the wrong one, so getting this error also
  // shows that addresses are parsed before the login.
  n.notifier.EmailNotifierTo = "ops@example.test,";
  try {
    Notify(*s_, tool::Context::Background(), n);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Invalid e-mail address \"\"");
  }
  // Messages count from 1 and two were delivered above, so a third would have come from one of the
  // failed sends.
  EXPECT_FALSE(smtp.Has(3));
}

// Tests declared with TEST_P run only once their suite is instantiated, which happens here for
// NotificationTest.
QUARVEL_STORE_TEST_SUITE(NotificationTest);

}  // namespace
}  // namespace quarvel::service
