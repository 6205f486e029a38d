/*
 * Fills webhook records in memory and compares their JSON with literal text, for the stored form,
 * the list bundle, the filter and the create request. One last check goes the other way and parses
 * an edit request. The key order in the texts is part of what is tested.
 */
#include "apiV1/modelV1/webhooks.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Webhooks, WebhookJson) {
  Webhook hook;
  hook.webhookId = "01W";
  hook.creationTs = 1;
  hook.updateTs = 2;
  hook.taskId = "01K";
  hook.name = "Push";
  hook.enabledFg = true;
  hook.userId = "01U";
  hook.webhookType = WebhookType::Gitea;
  // Set but without content: the text has {} for this forge and null for the other three.
  hook.giteaWebhook = GiteaWebhook{};
  ExpectJsonText(hook, R"({"webhookId":"01W","creationTs":1,"updateTs":2,"taskId":"01K","name":"Push",)"
                       R"("enabledFg":true,"userId":"01U","executionCondition":null,"webhookType":"GITEA",)"
                       R"("githubWebhook":null,"gitlabWebhook":null,"giteaWebhook":{},"forgejoWebhook":null})");

  // The row is given by position in member order, followed by offset 0 and total count 1.
  ExpectJsonText(WebhookReportBundle{{WebhookReport{"01W", "https://q/wh/abc", 1, 2, "01K", "Push", true, WebhookType::Generic}},
                                     0, 1},
                 R"({"webhookReports":[{"webhookId":"01W","webhookUrl":"https://q/wh/abc","creationTs":1,)"
                 R"("updateTs":2,"taskId":"01K","name":"Push","enabledFg":true,"webhookType":"GENERIC"}],)"
                 R"("offset":0,"totalCount":1})");
  WebhookFilter filter;
  // Only one criterion is set; webhookId and the inherited limit and offset must still appear, as
  // null.
  filter.taskId = "01K";
  ExpectJsonText(filter, R"({"taskId":"01K","webhookId":null,"limit":null,"offset":null})");
}

TEST(Webhooks, RequestsJson) {
  WebhookNew created;
  created.taskId = "01K";
  created.name = "Push";
  created.enabledFg = true;
  created.executionCondition = "ref == 'refs/heads/main'";
  created.webhookType = WebhookType::Github;
  // The inner braces initialize the empty base section, so that the string reaches secret.
  created.githubWebhook = GithubWebhookEdit{{}, "s3cret"};
  // A set section with an unset secret, written as an object holding null and not as null itself.
  created.forgejoWebhook = ForgejoWebhookEdit{};
  ExpectJsonText(created, R"({"taskId":"01K","name":"Push","enabledFg":true,)"
                          R"("executionCondition":"ref == 'refs/heads/main'","webhookType":"GITHUB",)"
                          R"("githubWebhook":{"secret":"s3cret"},"gitlabWebhook":null,"giteaWebhook":null,)"
                          R"("forgejoWebhook":{"secret":null}})");
  // A missing secret keeps the stored one.
  EXPECT_FALSE(FromJson<WebhookEdit>(R"({"gitlabWebhook":{}})").gitlabWebhook->secret);
}

}  // namespace
}  // namespace quarvel::model
