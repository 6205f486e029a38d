#pragma once
// Inbound webhooks: one section per forge, in read, request and in-memory form.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Forge sections: the four forges have the same form. The secret is never read back.
struct GithubWebhook {};
using GitlabWebhook = GithubWebhook;
using GiteaWebhook = GithubWebhook;
using ForgejoWebhook = GithubWebhook;

void AppendJson(Json& j, const GithubWebhook& x);
void to_json(Json& j, const GithubWebhook& x);
void from_json(const Json& j, GithubWebhook& x);

// An absent secret keeps the stored one.
struct GithubWebhookEdit : GithubWebhook {
  std::optional<std::string> secret;
};
using GitlabWebhookEdit = GithubWebhookEdit;
using GiteaWebhookEdit = GithubWebhookEdit;
using ForgejoWebhookEdit = GithubWebhookEdit;

void AppendJson(Json& j, const GithubWebhookEdit& x);
void from_json(const Json& j, GithubWebhookEdit& x);

// With the decrypted secret (in memory only).
struct GithubWebhookWithSecret : GithubWebhook {
  std::string secret;
};
using GitlabWebhookWithSecret = GithubWebhookWithSecret;
using GiteaWebhookWithSecret = GithubWebhookWithSecret;
using ForgejoWebhookWithSecret = GithubWebhookWithSecret;

// Webhooks.

// At most one forge section is set: the one webhookType names (GENERIC has none).
struct Webhook {
  WebhookId webhookId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  TaskId taskId;
  std::string name;
  bool enabledFg = false;
  std::optional<UserId> userId;
  std::optional<std::string> executionCondition;
  WebhookType webhookType;
  std::optional<GithubWebhook> githubWebhook;
  std::optional<GitlabWebhook> gitlabWebhook;
  std::optional<GiteaWebhook> giteaWebhook;
  std::optional<ForgejoWebhook> forgejoWebhook;
};

void AppendJson(Json& j, const Webhook& x);
void from_json(const Json& j, Webhook& x);

struct WebhookEdit {
  std::string name;
  bool enabledFg = false;
  std::optional<std::string> executionCondition;
  WebhookType webhookType;
  std::optional<GithubWebhookEdit> githubWebhook;
  std::optional<GitlabWebhookEdit> gitlabWebhook;
  std::optional<GiteaWebhookEdit> giteaWebhook;
  std::optional<ForgejoWebhookEdit> forgejoWebhook;
};

void AppendJson(Json& j, const WebhookEdit& x);
void from_json(const Json& j, WebhookEdit& x);

struct WebhookNew : WebhookEdit {
  TaskId taskId;
};

void AppendJson(Json& j, const WebhookNew& x);
void from_json(const Json& j, WebhookNew& x);

// A list row; webhookUrl is the full address to call.
struct WebhookReport {
  WebhookId webhookId;
  std::string webhookUrl;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  TaskId taskId;
  std::string name;
  bool enabledFg = false;
  WebhookType webhookType;
};

void AppendJson(Json& j, const WebhookReport& x);
void from_json(const Json& j, WebhookReport& x);

using WebhookReportBundle = ReportBundle<WebhookReport>;

void to_json(Json& j, const WebhookReportBundle& b);
void from_json(const Json& j, WebhookReportBundle& b);

struct WebhookFilter : ListPage {
  std::optional<TaskId> taskId;
  std::optional<WebhookId> webhookId;
};

void AppendJson(Json& j, const WebhookFilter& x);
void from_json(const Json& j, WebhookFilter& x);

// A webhook with its decrypted secret, as the webhook server checks calls with it (in memory only).
struct WebhookWithSecret {
  WebhookId webhookId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  TaskId taskId;
  std::string name;
  bool enabledFg = false;
  std::optional<UserId> userId;
  std::optional<std::string> executionCondition;
  WebhookType webhookType;
  std::optional<GithubWebhookWithSecret> githubWebhook;
  std::optional<GitlabWebhookWithSecret> gitlabWebhook;
  std::optional<GiteaWebhookWithSecret> giteaWebhook;
  std::optional<ForgejoWebhookWithSecret> forgejoWebhook;
};

}  // namespace quarvel::model
