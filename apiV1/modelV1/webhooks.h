/*
 * Declares the webhook records and, for those that travel as JSON, a Fields function that hands
 * each key and member to a callable in writing order. Self is deduced, so one list serves const
 * objects for writing and mutable ones for reading. Derived records call the Fields of their base,
 * and the place of that call decides where the base's keys appear. The records with a decrypted
 * secret list no members of their own.
 */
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
struct GithubWebhook {
  // Visits nothing, but must exist so that the edit form and generic code can call it as for other
  // records.
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};
using GitlabWebhook = GithubWebhook;
using GiteaWebhook = GithubWebhook;
using ForgejoWebhook = GithubWebhook;

// An absent secret keeps the stored one.
struct GithubWebhookEdit : GithubWebhook {
  std::optional<std::string> secret;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // f is passed on as an lvalue and not forwarded, because it is used again on the next line.
    GithubWebhook::Fields(x, f);
    f("secret", x.secret);
  }
};
using GitlabWebhookEdit = GithubWebhookEdit;
using GiteaWebhookEdit = GithubWebhookEdit;
using ForgejoWebhookEdit = GithubWebhookEdit;

// With the decrypted secret (in memory only).
struct GithubWebhookWithSecret : GithubWebhook {
  // The only Fields here is the inherited empty one, so a walk over this section does not reach
  // the secret.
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
  // Optional, so that a webhook without a user can be held; it is written as null.
  std::optional<UserId> userId;
  std::optional<std::string> executionCondition;
  WebhookType webhookType;
  // The section type is empty, so the optional carries just one fact: set is written as {}, unset
  // as null.
  std::optional<GithubWebhook> githubWebhook;
  std::optional<GitlabWebhook> gitlabWebhook;
  std::optional<GiteaWebhook> giteaWebhook;
  std::optional<ForgejoWebhook> forgejoWebhook;

  // Keep keys and order in step with AppendJson and from_json for this type in webhooks.cpp.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("webhookId", x.webhookId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("taskId", x.taskId);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("userId", x.userId);
    f("executionCondition", x.executionCondition);
    f("webhookType", x.webhookType);
    f("githubWebhook", x.githubWebhook);
    f("gitlabWebhook", x.gitlabWebhook);
    f("giteaWebhook", x.giteaWebhook);
    f("forgejoWebhook", x.forgejoWebhook);
  }
};

struct WebhookEdit {
  std::string name;
  bool enabledFg = false;
  std::optional<std::string> executionCondition;
  WebhookType webhookType;
  // The edit form of the section, unlike in Webhook, so a request can bring a new secret.
  std::optional<GithubWebhookEdit> githubWebhook;
  std::optional<GitlabWebhookEdit> gitlabWebhook;
  std::optional<GiteaWebhookEdit> giteaWebhook;
  std::optional<ForgejoWebhookEdit> forgejoWebhook;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("executionCondition", x.executionCondition);
    f("webhookType", x.webhookType);
    f("githubWebhook", x.githubWebhook);
    f("gitlabWebhook", x.gitlabWebhook);
    f("giteaWebhook", x.giteaWebhook);
    f("forgejoWebhook", x.forgejoWebhook);
  }
};

struct WebhookNew : WebhookEdit {
  // Present only when creating: WebhookEdit has no task, so an edit has no member for moving a
  // webhook to another one.
  TaskId taskId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // Visited before the base, so taskId is the first key although the base members come first in
    // the object's layout.
    f("taskId", x.taskId);
    WebhookEdit::Fields(x, f);
  }
};

// A list row; webhookUrl is the full address to call.
struct WebhookReport {
  // The test fills this record by position, so reordering the members changes what its values
  // mean.
  WebhookId webhookId;
  std::string webhookUrl;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  TaskId taskId;
  std::string name;
  bool enabledFg = false;
  WebhookType webhookType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("webhookId", x.webhookId);
    f("webhookUrl", x.webhookUrl);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("taskId", x.taskId);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("webhookType", x.webhookType);
  }
};

using WebhookReportBundle = ReportBundle<WebhookReport>;
// Tells generic bundle code the key of the row array. A full specialization is not inline by
// itself, so the keyword lets several source files include this header.
template <>
inline constexpr const char* kBundleKey<WebhookReport> = "webhookReports";

struct WebhookFilter : ListPage {
  // An unset criterion is written as null.
  std::optional<TaskId> taskId;
  std::optional<WebhookId> webhookId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("taskId", x.taskId);
    f("webhookId", x.webhookId);
    ListPage::Fields(x, f);
  }
};

// A webhook with its decrypted secret, as the webhook server checks calls with it (in memory only).
struct WebhookWithSecret {
  // Repeats the members of Webhook instead of deriving from it, because the four sections have
  // another type here.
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
