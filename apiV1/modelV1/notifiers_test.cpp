/*
 * Pins down the JSON text of notifier records, requests, report bundles and filters by spelling
 * out the full expected text for each. Head builds the common part of a record, a test then fills
 * the sections it needs, and ExpectJsonText receives the value with its expected text. Sections
 * that are not set appear as null rather than being left out, so a new section changes the
 * expected text of each record and request here.
 */
#include "apiV1/modelV1/notifiers.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

// Leaves the type-specific sections unset, so a test sees null for whatever it does not fill
// itself. The two timestamps differ, 1 and 2, so swapping them would show in the text.
Notifier Head(const char* name, bool enabledFg, NotifierType notifierType) {
  Notifier n;
  n.notifierId = "01N";
  n.creationTs = 1;
  n.updateTs = 2;
  n.projectId = "ops";
  n.name = name;
  n.enabledFg = enabledFg;
  n.notifierType = notifierType;
  return n;
}

TEST(Notifiers, NotifierJson) {
  Notifier n = Head("Mail", true, NotifierType::Email);
  n.emailNotifier = EmailNotifier{"smtp.local", 587, "bot", false, "a@x", "b@x"};
  ExpectJsonText(n, R"({"notifierId":"01N","creationTs":1,"updateTs":2,"projectId":"ops","name":"Mail",)"
                    R"("enabledFg":true,"notifierType":"EMAIL","discordNotifier":null,"mattermostNotifier":null,)"
                    R"("microsoftTeamsNotifier":null,"ntfyNotifier":null,"slackNotifier":null,)"
                    R"("emailNotifier":{"smtpHost":"smtp.local","smtpPort":587,"smtpUsername":"bot",)"
                    R"("ignoreSslCert":false,"from":"a@x","to":"b@x"},"telegramNotifier":null,"githubNotifier":null,)"
                    R"("gitlabNotifier":null,"jiraNotifier":null,"linearNotifier":null,"youtrackNotifier":null})");

  // Every read section at once, to check each section's keys.
  Notifier all = Head("All", false, NotifierType::Slack);
  // The chain assigns from right to left, so the four webhook sections each get a copy of the same
  // empty value. A section that is set but has no members to show prints {}, while an unset one
  // prints null.
  all.discordNotifier = all.mattermostNotifier = all.microsoftTeamsNotifier = all.slackNotifier = WebhookNotifier{};
  all.ntfyNotifier = NtfyNotifier{"alerts"};
  all.telegramNotifier = TelegramNotifier{-100123};
  all.githubNotifier = GithubNotifier{"acme", "infra", {"ops"}};
  // An empty label list has to print as [] and not as null. The projectId inside this section is
  // separate from the notifier's own projectId, "ops".
  all.gitlabNotifier = GitlabNotifier{"42", {}};
  all.jiraNotifier = JiraNotifier{"OPS", {"a", "b"}};
  all.linearNotifier = LinearNotifier{"t1", {"l1"}, 2};
  all.youtrackNotifier = YoutrackNotifier{"0-1", {"6-2"}};
  // The type is SLACK, yet the other sections print too: the text is not cut down to the section
  // of the type. Email was not set above and stays null.
  ExpectJsonText(all, R"({"notifierId":"01N","creationTs":1,"updateTs":2,"projectId":"ops","name":"All",)"
                      R"("enabledFg":false,"notifierType":"SLACK","discordNotifier":{},"mattermostNotifier":{},)"
                      R"("microsoftTeamsNotifier":{},"ntfyNotifier":{"topic":"alerts"},"slackNotifier":{},)"
                      R"("emailNotifier":null,"telegramNotifier":{"chatId":-100123},)"
                      R"("githubNotifier":{"owner":"acme","repo":"infra","labels":["ops"]},)"
                      R"("gitlabNotifier":{"projectId":"42","labels":[]},)"
                      R"("jiraNotifier":{"projectKey":"OPS","labels":["a","b"]},)"
                      R"("linearNotifier":{"teamId":"t1","labelIds":["l1"],"priority":2},)"
                      R"("youtrackNotifier":{"youtrackProjectId":"0-1","tagIds":["6-2"]}})");
}

TEST(Notifiers, RequestsJson) {
  NotifierNew created;
  created.projectId = "ops";
  created.name = "Chat";
  created.enabledFg = true;
  created.notifierType = NotifierType::Discord;
  created.discordNotifier = WebhookNotifierEdit{"https://discord/hook"};
  // The inner braces fill the inherited email members; the nullopt after them is the password,
  // which prints as null behind those members.
  created.emailNotifier = EmailNotifierEdit{{"smtp", 25, "", true, "a@x", "b@x"}, std::nullopt};
  ExpectJsonText(created, R"({"projectId":"ops","name":"Chat","enabledFg":true,"notifierType":"DISCORD",)"
                          R"("discordNotifier":{"url":"https://discord/hook"},"mattermostNotifier":null,)"
                          R"("microsoftTeamsNotifier":null,"ntfyNotifier":null,"slackNotifier":null,)"
                          R"("emailNotifier":{"smtpHost":"smtp","smtpPort":25,"smtpUsername":"",)"
                          R"("ignoreSslCert":true,"from":"a@x","to":"b@x","smtpPassword":null},)"
                          R"("telegramNotifier":null,"githubNotifier":null,"gitlabNotifier":null,)"
                          R"("jiraNotifier":null,"linearNotifier":null,"youtrackNotifier":null})");
  // A missing URL keeps the stored one.
  EXPECT_FALSE(FromJson<NotifierEdit>(R"({"discordNotifier":{}})").discordNotifier->url);

  ExpectJsonText(NotifierReportBundle{{NotifierReport{"01N", 1, 2, "ops", "Chat", true, NotifierType::Discord, 3}}, 0, 1},
                 R"({"notifierReports":[{"notifierId":"01N","creationTs":1,"updateTs":2,"projectId":"ops",)"
                 R"("name":"Chat","enabledFg":true,"notifierType":"DISCORD","taskCount":3}],"offset":0,"totalCount":1})");
  NotifierFilter filter;
  // A flag set to false must print as false, while a criterion left unset prints as null.
  filter.issueTrackingFg = false;
  ExpectJsonText(filter,
                 R"({"projectId":null,"notifierId":null,"issueTrackingFg":false,"limit":null,"offset":null})");
}

}  // namespace
}  // namespace quarvel::model
