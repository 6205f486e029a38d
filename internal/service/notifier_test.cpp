/*
 * Tests the notifier service against a real store, with two projects, a manager of p1 and an
 * executor. Small builders give valid Slack and email edits, which each test then bends in one
 * respect. The tests cover the refusals of creation, the normalising of labels and priority, the
 * keeping and replacing of secrets across updates and kind changes, and finally lists, role limits
 * and deletion. Stored secrets are checked by reading rows directly from the store, since the
 * service does not give them back.
 */
#include "internal/service/notifier.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/service/secret.h"
#include "internal/service/role_test_util.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/notification.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/notifier.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using model::NotifierType;
using store::tasktest::ExpectSentinel;

// The Slack section is set even when url is nullopt, so a test can tell a missing URL from a
// missing section. Other kinds start from this edit too: they change notifierType and add their
// own section, and the leftover Slack section is ignored.
model::NotifierNew Slack(const std::string& projectId, const std::string& name, std::optional<std::string> url) {
  model::NotifierNew n;
  n.projectId = projectId;
  n.name = name;
  n.enabledFg = true;
  n.notifierType = NotifierType::Slack;
  n.slackNotifier = model::WebhookNotifierEdit{std::move(url)};
  return n;
}

// Complete except for the password, which the caller chooses: nullopt means not given, while "" is
// a given, empty password.
model::EmailNotifierEdit Email(std::optional<std::string> password) {
  model::EmailNotifierEdit e;
  e.smtpHost = "smtp.example.test";
  e.smtpPort = 587;
  e.from = "ops@example.test";
  e.to = "a@example.test";
  e.smtpPassword = std::move(password);
  return e;
}

class NotifierServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this test the lines
    // below would go on without a usable store.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
    // The admin's id is looked up by user name, whereas the tests pass "manager" and "executor"
    // directly as user ids.
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    store_->Write(nullptr, roletest::TwoProjectsWithAManagerAndAnExecutor);
  }
  // Goes around the service, so there is no role check and the encrypted fields are visible. It
  // throws when the row is gone, which the deletion test uses.
  entity::NotifierEntity Row(const model::NotifierId& id) { return store::ReadNotifierEntity(*store_, tool::Context::Background(), nullptr, id); }
  std::string Clear(const std::optional<entity::EncryptedSecret>& stored) { return stored ? DecryptSecret(*s_, *stored) : "<none>"; }

  Service* s_ = nullptr;
  model::UserId adminId_;
};

TEST_P(NotifierServiceTest, ChecksInOrder) {
  struct Case {
    const char* name;
    // Applied to a valid Slack edit, so that only the change can cause the refusal.
    std::function<void(model::NotifierNew&)> change;
    const Sentinel* refusal;  // null: created
  };
  // Some cases depend on the order of the checks. The Discord name case copies the Slack section,
  // as the missing section would be reported first. The GitHub case without owner has no repo
  // either, and the owner is reported. The unknown project passes every check of the edit and is
  // refused only when the project is read.
  const Case cases[] = {
      {"empty name", [](auto& n) { n.name = ""; }, &ErrNotifierNameEmpty},
      {"slack without section", [](auto& n) { n.slackNotifier.reset(); }, &ErrMissingSlackNotifierDetails},
      {"slack with an empty URL", [](auto& n) { n.slackNotifier->url = ""; }, &ErrNotifierURLUndefined},
      {"slack named discord", [](auto& n) { n.name = "my Discord"; }, nullptr},
      {"discord named DISCORD",
       [](auto& n) { n.notifierType = NotifierType::Discord, n.name = "DISCORD alerts", n.discordNotifier = n.slackNotifier; },
       &ErrNotifierNameForbidden},
      {"discord without section", [](auto& n) { n.notifierType = NotifierType::Discord; }, &ErrMissingDiscordNotifierDetails},
      {"teams without section", [](auto& n) { n.notifierType = NotifierType::MicrosoftTeams; },
       &ErrMissingMicrosoftTeamsNotifierDetails},
      {"mattermost without URL",
       [](auto& n) { n.notifierType = NotifierType::Mattermost, n.mattermostNotifier = model::WebhookNotifierEdit{}; },
       &ErrNotifierURLUndefined},
      {"email port 0", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->smtpPort = 0; },
       &ErrSMTPPortInvalid},
      {"email port 65536",
       [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->smtpPort = 65536; },
       &ErrSMTPPortInvalid},
      {"email port 65535",
       [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->smtpPort = 65535; },
       nullptr},
      {"email without host", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->smtpHost = ""; },
       &ErrSMTPHostEmpty},
      {"email without from", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->from = ""; },
       &ErrEmailFromEmpty},
      {"email without to", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email("pw"), n.emailNotifier->to = ""; },
       &ErrEmailEmpty},
      {"email without password", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email(std::nullopt); },
       &ErrEmailNotifierSMTPPasswordUndefined},
      {"email with an empty password", [](auto& n) { n.notifierType = NotifierType::Email, n.emailNotifier = Email(""); }, nullptr},
      {"ntfy without topic", [](auto& n) { n.notifierType = NotifierType::Ntfy, n.ntfyNotifier = model::NtfyNotifier{}; },
       &ErrNtfyTopicEmpty},
      {"telegram chat 0", [](auto& n) { n.notifierType = NotifierType::Telegram, n.telegramNotifier = model::TelegramNotifier{0}; },
       &ErrTelegramChatIDInvalid},
      {"telegram group chat", [](auto& n) { n.notifierType = NotifierType::Telegram, n.telegramNotifier = model::TelegramNotifier{-1001}; },
       nullptr},
      {"github without repo", [](auto& n) { n.notifierType = NotifierType::Github, n.githubNotifier = model::GithubNotifier{"o", "", {}}; },
       &ErrGithubRepoNameEmpty},
      {"github without owner", [](auto& n) { n.notifierType = NotifierType::Github, n.githubNotifier = model::GithubNotifier{}; },
       &ErrGithubRepoOwnerEmpty},
      {"gitlab without project", [](auto& n) { n.notifierType = NotifierType::Gitlab, n.gitlabNotifier = model::GitlabNotifier{}; },
       &ErrGitlabProjectIDEmpty},
      {"jira without key", [](auto& n) { n.notifierType = NotifierType::Jira, n.jiraNotifier = model::JiraNotifier{}; },
       &ErrJiraProjectKeyEmpty},
      {"linear without team", [](auto& n) { n.notifierType = NotifierType::Linear, n.linearNotifier = model::LinearNotifier{}; },
       &ErrLinearTeamIDEmpty},
      {"youtrack without project", [](auto& n) { n.notifierType = NotifierType::Youtrack, n.youtrackNotifier = model::YoutrackNotifier{}; },
       &ErrYoutrackProjectIDEmpty},
      {"youtrack without section", [](auto& n) { n.notifierType = NotifierType::Youtrack; }, &ErrMissingYoutrackNotifierDetails},
      {"unknown project", [](auto& n) { n.projectId = "nope"; }, &ErrUnknownProjectId},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, as all cases fail on the same lines.
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the change of one case does not reach the next.
    model::NotifierNew n = Slack("p1", "alerts", "https://hooks.example.test/T1");
    c.change(n);
    // Accepted cases really are stored, and several share the name "alerts" in p1, so the test
    // also relies on names not having to be unique within a project.
    if (c.refusal != nullptr) ExpectSentinel(*c.refusal, {[&] { CreateNotifier(*s_, n, adminId_); }});
    else EXPECT_NO_THROW(CreateNotifier(*s_, n, adminId_));
  }
  // Both edits are valid, so only the role can refuse them: the executor does not manage p1, and
  // the manager of p1 does not manage p2.
  ExpectSentinel(ErrProjectManagerRequired, {[&] { CreateNotifier(*s_, Slack("p1", "a", "u"), "executor"); },
                                             [&] { CreateNotifier(*s_, Slack("p2", "a", "u"), "manager"); }});
}

TEST_P(NotifierServiceTest, NormalisesLabelsAndPriority) {
  model::NotifierEdit github;
  github.name = "issues";
  github.notifierType = NotifierType::Github;
  github.githubNotifier = model::GithubNotifier{"o", "r", {"Ops", "ops", "", "OPS", "infra"}};
  // Called directly, without the service or a row. Passing creation as true is fine here, because
  // GitHub has no secret that a creation must bring.
  checkNotifier(github, true);
  // "ops" and "OPS" repeat "Ops" when case is ignored, and the first spelling stays; the empty
  // entry goes.
  EXPECT_EQ(github.githubNotifier->labels, (std::vector<std::string>{"Ops", "infra"}));

  model::NotifierEdit linear;
  linear.name = "issues";
  linear.notifierType = NotifierType::Linear;
  // Above the range, below it, and its upper end, which must stay as given.
  for (const auto& [given, stored] : {std::pair{7, 0}, {-1, 0}, {4, 4}}) {
    // Set again in each round, because checkNotifier changes the labels and the priority in place.
    linear.linearNotifier = model::LinearNotifier{"team", {"a", "A", "a", ""}, given};
    checkNotifier(linear, false);
    EXPECT_EQ(linear.linearNotifier->priority, stored) << given;
    // Label ids respect case: the second "a" and the empty entry go, "A" stays.
    EXPECT_EQ(linear.linearNotifier->labelIds, (std::vector<std::string>{"a", "A"}));
  }
}

TEST_P(NotifierServiceTest, SecretsAreWriteOnlyAndKeptOnUpdate) {
  const model::Notifier slack = CreateNotifier(*s_, Slack("p1", "alerts", "https://hooks.example.test/T1"), "manager");
  // The result carries the section of its own kind and not that of another.
  EXPECT_TRUE(slack.slackNotifier);
  EXPECT_FALSE(slack.emailNotifier);
  EXPECT_EQ(Clear(Row(slack.notifierId).EncryptedWebhookNotifierUrl), "https://hooks.example.test/T1");
  // Looks for a piece of the clear URL in the stored text, as decrypting alone would not show that
  // it was encrypted.
  EXPECT_EQ(Row(slack.notifierId).EncryptedWebhookNotifierUrl->find("hooks"), std::string::npos);  // sealed

  // Without a URL, or with an empty one, the stored URL stays; a new one replaces it.
  for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The update takes a NotifierEdit, so the project id set by the builder is not passed on: an
    // update cannot move a notifier to another project.
    UpdateNotifier(*s_, slack.notifierId, Slack("p1", "alerts", url), std::string("manager"));
    EXPECT_EQ(Clear(Row(slack.notifierId).EncryptedWebhookNotifierUrl), "https://hooks.example.test/T1");
  }
  // Switched to another webhook kind, the stored URL serves it.
  model::NotifierEdit toTeams = Slack("p1", "alerts", std::nullopt);
  toTeams.notifierType = NotifierType::MicrosoftTeams;
  // The section is present but has no URL. That passes checkNotifier on an update, and LoadSecrets
  // then finds the URL stored for Slack.
  toTeams.microsoftTeamsNotifier = model::WebhookNotifierEdit{};
  EXPECT_TRUE(UpdateNotifier(*s_, slack.notifierId, toTeams, std::nullopt).microsoftTeamsNotifier);

  // Switched to EMAIL, the notifier needs a password, having none stored.
  model::NotifierEdit toEmail = Slack("p1", "alerts", std::nullopt);
  toEmail.notifierType = NotifierType::Email;
  toEmail.emailNotifier = Email(std::nullopt);
  // The row holds a URL but no password, and the URL does not count for the email kind. The
  // refusal comes before the write, so the notifier is still a Teams one afterwards.
  ExpectSentinel(ErrEmailNotifierSMTPPasswordUndefined, {[&] { UpdateNotifier(*s_, slack.notifierId, toEmail, std::nullopt); }});
  toEmail.emailNotifier->smtpPassword = "first";
  EXPECT_EQ(UpdateNotifier(*s_, slack.notifierId, toEmail, std::nullopt).emailNotifier->smtpHost, "smtp.example.test");
  // With no password in the edit, "first" must survive the update.
  toEmail.emailNotifier->smtpPassword.reset();
  UpdateNotifier(*s_, slack.notifierId, toEmail, std::nullopt);
  EXPECT_EQ(Clear(Row(slack.notifierId).EncryptedEmailNotifierSmtpPassword), "first");
  // An empty password is a given one and replaces "first", in contrast to the empty URL above,
  // which kept the stored value.
  toEmail.emailNotifier->smtpPassword = "";
  UpdateNotifier(*s_, slack.notifierId, toEmail, std::nullopt);
  EXPECT_EQ(Clear(Row(slack.notifierId).EncryptedEmailNotifierSmtpPassword), "");

  // A notifier created as EMAIL has no URL: switched to SLACK, it needs one.
  ExpectSentinel(ErrNotifierURLUndefined, {[&] {
                   model::NotifierNew e = Slack("p1", "mail", std::nullopt);
                   e.notifierType = NotifierType::Email;
                   e.emailNotifier = Email("pw");
                   // Creation is inside the checked call, but an email notifier is never asked for
                   // a URL, so this sentinel can come only from the update below.
                   const model::Notifier mail = CreateNotifier(*s_, e, adminId_);
                   UpdateNotifier(*s_, mail.notifierId, Slack("p1", "mail", std::nullopt), std::nullopt);
                 }});
  // The edit is valid by now, so the executor is refused for the role. Reading the full notifier
  // gives the same refusal, unlike the report, which says that the item is not found.
  ExpectSentinel(ErrProjectManagerRequired, {[&] { UpdateNotifier(*s_, slack.notifierId, toEmail, std::string("executor")); },
                                             [&] { ReadNotifier(*s_, tool::Context::Background(), slack.notifierId, std::string("executor")); }});
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateNotifier(*s_, "nope", toEmail, std::nullopt); }});
}

TEST_P(NotifierServiceTest, ListsReadsAndDeletion) {
  // Created in the order b, a, c, so the sorted lists below cannot pass merely by following the
  // order of creation.
  const model::Notifier slack = CreateNotifier(*s_, Slack("p1", "b-slack", "u"), adminId_);
  // Needs no URL, because Jira is not a webhook kind and has no secret to store here.
  model::NotifierNew jira = Slack("p1", "a-jira", std::nullopt);
  jira.notifierType = NotifierType::Jira;
  jira.jiraNotifier = model::JiraNotifier{"OPS", {}};
  const model::Notifier j = CreateNotifier(*s_, jira, adminId_);
  CreateNotifier(*s_, Slack("p2", "c-other", "u"), adminId_);

  const auto names = [&](model::NotifierFilter f, std::optional<model::UserId> user) {
    std::vector<std::string> out;
    for (const auto& r : ReadNotifierReportBundle(*s_, tool::Context::Background(), f, user).items) out.push_back(r.name);
    return out;
  };
  model::NotifierFilter issues;
  // The flag has three states: true lists only the issue kinds, false only the others, and left
  // unset, as in the {} filters below, it does not narrow the list.
  issues.issueTrackingFg = true;
  model::NotifierFilter messages;
  messages.issueTrackingFg = false;
  EXPECT_EQ(names({}, std::nullopt), (std::vector<std::string>{"a-jira", "b-slack", "c-other"}));
  EXPECT_EQ(names(issues, std::nullopt), (std::vector<std::string>{"a-jira"}));
  EXPECT_EQ(names(messages, std::nullopt), (std::vector<std::string>{"b-slack", "c-other"}));
  // The manager sees the two notifiers of p1 but not "c-other" of p2.
  EXPECT_EQ(names({}, std::string("manager")), (std::vector<std::string>{"a-jira", "b-slack"}));
  // For a user who manages nothing the list is empty and not an error, whereas the single report
  // below throws.
  EXPECT_TRUE(names({}, std::string("executor")).empty());
  EXPECT_EQ(ReadNotifierReport(*s_, tool::Context::Background(), j.notifierId, std::string("manager")).notifierType, NotifierType::Jira);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadNotifierReport(*s_, tool::Context::Background(), j.notifierId, std::string("executor")); }});

  // A linked notifier stays until the task lets it go.
  store_->Write(nullptr, [&](store::Tx& tx) {
    // Links the notifier to task t1 straight through SQL, so that the test needs no task service.
    // The count of 1 below shows that the report sees the link.
    tx.Exec("INSERT INTO task_notifier (task_id, notifier_id, notify_at_startup_fg, notify_at_end_fg, notify_on_failure_fg, "
            "notify_different_end_fg) VALUES ('t1', :n, false, true, false, false)",
            {{"n", slack.notifierId}});
  });
  EXPECT_EQ(ReadNotifierReport(*s_, tool::Context::Background(), slack.notifierId, std::nullopt).taskCount, 1);
  // Called without a user, so no role is checked and only the link can stop the deletion.
  ExpectSentinel(ErrLinkedTaskExists, {[&] { DeleteNotifier(*s_, slack.notifierId, std::nullopt); }});
  EXPECT_NO_THROW(Row(slack.notifierId));
  store_->Write(nullptr, [&](store::Tx& tx) { tx.Exec("DELETE FROM task_notifier"); });
  // Comes after the link is removed, so that the refusal can be due only to the role.
  ExpectSentinel(ErrProjectManagerRequired, {[&] { DeleteNotifier(*s_, slack.notifierId, std::string("executor")); }});
  // The deleted notifier is returned as it was, here recognised by its name.
  EXPECT_EQ(DeleteNotifier(*s_, slack.notifierId, std::string("manager")).name, "b-slack");
  // The row is gone, so the second deletion already fails when reading it.
  ExpectSentinel(ErrItemNotFound, {[&] { DeleteNotifier(*s_, slack.notifierId, std::nullopt); }});
}

// A TEST_P suite runs only once it is instantiated with parameters, so the tests above depend on
// this line.
QUARVEL_STORE_TEST_SUITE(NotifierServiceTest);

}  // namespace
}  // namespace quarvel::service
