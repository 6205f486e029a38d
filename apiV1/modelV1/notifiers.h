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
struct WebhookNotifier {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};

// An absent URL keeps the stored one.
struct WebhookNotifierEdit {
  std::optional<std::string> url;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("url", x.url);
  }
};

struct EmailNotifier {
  std::string smtpHost;
  std::int64_t smtpPort = 0;
  std::string smtpUsername;
  bool ignoreSslCert = false;
  std::string from;
  std::string to;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("smtpHost", x.smtpHost);
    f("smtpPort", x.smtpPort);
    f("smtpUsername", x.smtpUsername);
    f("ignoreSslCert", x.ignoreSslCert);
    f("from", x.from);
    f("to", x.to);
  }
};

// An absent SMTP password keeps the stored one.
struct EmailNotifierEdit : EmailNotifier {
  std::optional<std::string> smtpPassword;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    EmailNotifier::Fields(x, f);
    f("smtpPassword", x.smtpPassword);
  }
};

// The ntfy server and its access token come from the project's ntfy integration.
struct NtfyNotifier {
  std::string topic;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("topic", x.topic);
  }
};
using NtfyNotifierEdit = NtfyNotifier;

// The bot token comes from the project's Telegram integration.
struct TelegramNotifier {
  std::int64_t chatId = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("chatId", x.chatId);
  }
};
using TelegramNotifierEdit = TelegramNotifier;

// The repository in which an issue is opened.
struct GithubNotifier {
  std::string owner;
  std::string repo;
  std::vector<std::string> labels;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("owner", x.owner);
    f("repo", x.repo);
    f("labels", x.labels);
  }
};
using GithubNotifierEdit = GithubNotifier;

struct GitlabNotifier {
  std::string projectId;
  std::vector<std::string> labels;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("labels", x.labels);
  }
};
using GitlabNotifierEdit = GitlabNotifier;

struct JiraNotifier {
  std::string projectKey;
  std::vector<std::string> labels;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectKey", x.projectKey);
    f("labels", x.labels);
  }
};
using JiraNotifierEdit = JiraNotifier;

struct LinearNotifier {
  std::string teamId;
  std::vector<std::string> labelIds;
  std::int64_t priority = 0;  // 0 to 4

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("labelIds", x.labelIds);
    f("priority", x.priority);
  }
};
using LinearNotifierEdit = LinearNotifier;

struct YoutrackNotifier {
  std::string youtrackProjectId;
  std::vector<std::string> tagIds;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("youtrackProjectId", x.youtrackProjectId);
    f("tagIds", x.tagIds);
  }
};
using YoutrackNotifierEdit = YoutrackNotifier;

// Notifiers.

// The kind sections, in the order the notifier records place them (each record has its own
// section types: read forms, or edit forms with their secrets).
template <class Self, class F>
void NotifierSectionFields(Self& x, F& f) {
    f("discordNotifier", x.discordNotifier);
    f("mattermostNotifier", x.mattermostNotifier);
    f("microsoftTeamsNotifier", x.microsoftTeamsNotifier);
    f("ntfyNotifier", x.ntfyNotifier);
    f("slackNotifier", x.slackNotifier);
    f("emailNotifier", x.emailNotifier);
    f("telegramNotifier", x.telegramNotifier);
    f("githubNotifier", x.githubNotifier);
    f("gitlabNotifier", x.gitlabNotifier);
    f("jiraNotifier", x.jiraNotifier);
    f("linearNotifier", x.linearNotifier);
    f("youtrackNotifier", x.youtrackNotifier);
}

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("notifierId", x.notifierId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("projectId", x.projectId);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("notifierType", x.notifierType);
    NotifierSectionFields(x, f);
  }
};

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("notifierType", x.notifierType);
    NotifierSectionFields(x, f);
  }
};

struct NotifierNew : NotifierEdit {
  ProjectId projectId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    NotifierEdit::Fields(x, f);
  }
};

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("notifierId", x.notifierId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("projectId", x.projectId);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("notifierType", x.notifierType);
    f("taskCount", x.taskCount);
  }
};

using NotifierReportBundle = ReportBundle<NotifierReport>;
template <>
inline constexpr const char* kBundleKey<NotifierReport> = "notifierReports";

// issueTrackingFg selects the issue-tracker kinds.
struct NotifierFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<NotifierId> notifierId;
  std::optional<bool> issueTrackingFg;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("notifierId", x.notifierId);
    f("issueTrackingFg", x.issueTrackingFg);
    ListPage::Fields(x, f);
  }
};

}  // namespace quarvel::model
