#pragma once
// Notifiers: one section per notifier kind, in read and in request form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Kind sections. Where the request form has the same fields, it is the same record.

// DISCORD, MATTERMOST, MICROSOFT_TEAMS and SLACK post to an incoming-webhook URL, which is never read back.
struct WebhookNotifier {};

void AppendJson(Json& j, const WebhookNotifier& x);
void to_json(Json& j, const WebhookNotifier& x);
void from_json(const Json& j, WebhookNotifier& x);

// An absent URL keeps the stored one.
struct WebhookNotifierEdit {
  std::optional<std::string> url;
};

void AppendJson(Json& j, const WebhookNotifierEdit& x);
void from_json(const Json& j, WebhookNotifierEdit& x);

struct EmailNotifier {
  std::string smtpHost;
  std::int64_t smtpPort = 0;
  std::string smtpUsername;
  bool ignoreSslCert = false;
  std::string from;
  std::string to;
};

void AppendJson(Json& j, const EmailNotifier& x);
void from_json(const Json& j, EmailNotifier& x);

// An absent SMTP password keeps the stored one.
struct EmailNotifierEdit : EmailNotifier {
  std::optional<std::string> smtpPassword;
};

void AppendJson(Json& j, const EmailNotifierEdit& x);
void from_json(const Json& j, EmailNotifierEdit& x);

// The ntfy server and its access token come from the project's ntfy integration.
struct NtfyNotifier {
  std::string topic;
};
using NtfyNotifierEdit = NtfyNotifier;

void AppendJson(Json& j, const NtfyNotifier& x);
void from_json(const Json& j, NtfyNotifier& x);

// The bot token comes from the project's Telegram integration.
struct TelegramNotifier {
  std::int64_t chatId = 0;
};
using TelegramNotifierEdit = TelegramNotifier;

void AppendJson(Json& j, const TelegramNotifier& x);
void from_json(const Json& j, TelegramNotifier& x);

// The repository in which an issue is opened.
struct GithubNotifier {
  std::string owner;
  std::string repo;
  std::vector<std::string> labels;
};
using GithubNotifierEdit = GithubNotifier;

void AppendJson(Json& j, const GithubNotifier& x);
void from_json(const Json& j, GithubNotifier& x);

struct GitlabNotifier {
  std::string projectId;
  std::vector<std::string> labels;
};
using GitlabNotifierEdit = GitlabNotifier;

void AppendJson(Json& j, const GitlabNotifier& x);
void from_json(const Json& j, GitlabNotifier& x);

struct JiraNotifier {
  std::string projectKey;
  std::vector<std::string> labels;
};
using JiraNotifierEdit = JiraNotifier;

void AppendJson(Json& j, const JiraNotifier& x);
void from_json(const Json& j, JiraNotifier& x);

struct LinearNotifier {
  std::string teamId;
  std::vector<std::string> labelIds;
  std::int64_t priority = 0;  // 0 to 4
};
using LinearNotifierEdit = LinearNotifier;

void AppendJson(Json& j, const LinearNotifier& x);
void from_json(const Json& j, LinearNotifier& x);

struct YoutrackNotifier {
  std::string youtrackProjectId;
  std::vector<std::string> tagIds;
};
using YoutrackNotifierEdit = YoutrackNotifier;

void AppendJson(Json& j, const YoutrackNotifier& x);
void from_json(const Json& j, YoutrackNotifier& x);

// Notifiers.

// Exactly one kind section is set: the one notifierType names.
struct Notifier {
  NotifierId notifierId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  ProjectId projectId;
  std::string name;
  bool enabledFg = false;
  NotifierType notifierType;
  std::optional<WebhookNotifier> discordNotifier;
  std::optional<WebhookNotifier> mattermostNotifier;
  std::optional<WebhookNotifier> microsoftTeamsNotifier;
  std::optional<NtfyNotifier> ntfyNotifier;
  std::optional<WebhookNotifier> slackNotifier;
  std::optional<EmailNotifier> emailNotifier;
  std::optional<TelegramNotifier> telegramNotifier;
  std::optional<GithubNotifier> githubNotifier;
  std::optional<GitlabNotifier> gitlabNotifier;
  std::optional<JiraNotifier> jiraNotifier;
  std::optional<LinearNotifier> linearNotifier;
  std::optional<YoutrackNotifier> youtrackNotifier;
};

void AppendJson(Json& j, const Notifier& x);
void from_json(const Json& j, Notifier& x);

struct NotifierEdit {
  std::string name;
  bool enabledFg = false;
  NotifierType notifierType;
  std::optional<WebhookNotifierEdit> discordNotifier;
  std::optional<WebhookNotifierEdit> mattermostNotifier;
  std::optional<WebhookNotifierEdit> microsoftTeamsNotifier;
  std::optional<NtfyNotifierEdit> ntfyNotifier;
  std::optional<WebhookNotifierEdit> slackNotifier;
  std::optional<EmailNotifierEdit> emailNotifier;
  std::optional<TelegramNotifierEdit> telegramNotifier;
  std::optional<GithubNotifierEdit> githubNotifier;
  std::optional<GitlabNotifierEdit> gitlabNotifier;
  std::optional<JiraNotifierEdit> jiraNotifier;
  std::optional<LinearNotifierEdit> linearNotifier;
  std::optional<YoutrackNotifierEdit> youtrackNotifier;
};

void AppendJson(Json& j, const NotifierEdit& x);
void from_json(const Json& j, NotifierEdit& x);

struct NotifierNew : NotifierEdit {
  ProjectId projectId;
};

void AppendJson(Json& j, const NotifierNew& x);
void from_json(const Json& j, NotifierNew& x);

// A list row, with the number of tasks that use the notifier.
struct NotifierReport {
  NotifierId notifierId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  ProjectId projectId;
  std::string name;
  bool enabledFg = false;
  NotifierType notifierType;
  std::int64_t taskCount = 0;
};

void AppendJson(Json& j, const NotifierReport& x);
void from_json(const Json& j, NotifierReport& x);

using NotifierReportBundle = ReportBundle<NotifierReport>;

void to_json(Json& j, const NotifierReportBundle& b);
void from_json(const Json& j, NotifierReportBundle& b);

// issueTrackingFg selects the issue-tracker kinds.
struct NotifierFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<NotifierId> notifierId;
  std::optional<bool> issueTrackingFg;
};

void AppendJson(Json& j, const NotifierFilter& x);
void from_json(const Json& j, NotifierFilter& x);

}  // namespace quarvel::model
