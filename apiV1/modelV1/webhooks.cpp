/*
 * Converts the webhook records to and from JSON, with one Put and one Get for each member under
 * the same key. AppendJson adds to an object that the caller passes in, so a derived record and
 * its base can write into the same flat object. The order of the Put calls is the key order the
 * tests expect, while reading goes by key. A key changed in only one direction would no longer
 * survive a round trip.
 */
#include "apiV1/modelV1/webhooks.h"

namespace quarvel::model {

// The section has no members, so there is nothing to append.
void AppendJson(Json&, const GithubWebhook&) {}
// Assigning an empty object makes a section that is set come out as {} and not as null, which
// stands for an unset one.
void to_json(Json& j, const GithubWebhook&) { j = Json::object(); }
// Leaves the input unread: that the section is there is the only information it carries.
void from_json(const Json&, GithubWebhook&) {}

void AppendJson(Json& j, const GithubWebhookEdit& x) {
  // The cast selects the base overload; without it the call would pick this same function again
  // and never end.
  AppendJson(j, static_cast<const GithubWebhook&>(x));
  Put(j, "secret", x.secret);
}

void from_json(const Json& j, GithubWebhookEdit& x) {
  from_json(j, static_cast<GithubWebhook&>(x));
  Get(j, "secret", x.secret);
}

// The sections have the read form, which has no secret member, so a stored webhook is written
// without one.
void AppendJson(Json& j, const Webhook& x) {
  Put(j, "webhookId", x.webhookId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "taskId", x.taskId);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "userId", x.userId);
  Put(j, "executionCondition", x.executionCondition);
  Put(j, "webhookType", x.webhookType);
  Put(j, "githubWebhook", x.githubWebhook);
  Put(j, "gitlabWebhook", x.gitlabWebhook);
  Put(j, "giteaWebhook", x.giteaWebhook);
  Put(j, "forgejoWebhook", x.forgejoWebhook);
}

void from_json(const Json& j, Webhook& x) {
  Get(j, "webhookId", x.webhookId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "taskId", x.taskId);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "userId", x.userId);
  Get(j, "executionCondition", x.executionCondition);
  Get(j, "webhookType", x.webhookType);
  Get(j, "githubWebhook", x.githubWebhook);
  Get(j, "gitlabWebhook", x.gitlabWebhook);
  Get(j, "giteaWebhook", x.giteaWebhook);
  Get(j, "forgejoWebhook", x.forgejoWebhook);
}

// Leaves out the id, timestamps, task and user, which are not part of an edit.
void AppendJson(Json& j, const WebhookEdit& x) {
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "executionCondition", x.executionCondition);
  Put(j, "webhookType", x.webhookType);
  Put(j, "githubWebhook", x.githubWebhook);
  Put(j, "gitlabWebhook", x.gitlabWebhook);
  Put(j, "giteaWebhook", x.giteaWebhook);
  Put(j, "forgejoWebhook", x.forgejoWebhook);
}

void from_json(const Json& j, WebhookEdit& x) {
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "executionCondition", x.executionCondition);
  Get(j, "webhookType", x.webhookType);
  Get(j, "githubWebhook", x.githubWebhook);
  Get(j, "gitlabWebhook", x.gitlabWebhook);
  Get(j, "giteaWebhook", x.giteaWebhook);
  Get(j, "forgejoWebhook", x.forgejoWebhook);
}

void AppendJson(Json& j, const WebhookNew& x) {
  // Written before the edit's members, so that taskId leads the object.
  Put(j, "taskId", x.taskId);
  AppendJson(j, static_cast<const WebhookEdit&>(x));
}

void from_json(const Json& j, WebhookNew& x) {
  from_json(j, static_cast<WebhookEdit&>(x));
  Get(j, "taskId", x.taskId);
}

// A shorter form than Webhook: no user, execution condition or forge sections, but with the URL.
void AppendJson(Json& j, const WebhookReport& x) {
  Put(j, "webhookId", x.webhookId);
  Put(j, "webhookUrl", x.webhookUrl);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "taskId", x.taskId);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "webhookType", x.webhookType);
}

void from_json(const Json& j, WebhookReport& x) {
  Get(j, "webhookId", x.webhookId);
  Get(j, "webhookUrl", x.webhookUrl);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "taskId", x.taskId);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "webhookType", x.webhookType);
}

// The key has to stay equal to kBundleKey<WebhookReport> in the header.
void to_json(Json& j, const WebhookReportBundle& b) { PutBundle(j, "webhookReports", b); }
void from_json(const Json& j, WebhookReportBundle& b) { GetBundle(j, "webhookReports", b); }

void AppendJson(Json& j, const WebhookFilter& x) {
  Put(j, "taskId", x.taskId);
  Put(j, "webhookId", x.webhookId);
  // The page members, limit and offset, follow the criteria in the same object.
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, WebhookFilter& x) {
  Get(j, "taskId", x.taskId);
  Get(j, "webhookId", x.webhookId);
  from_json(j, static_cast<ListPage&>(x));
}

}  // namespace quarvel::model
