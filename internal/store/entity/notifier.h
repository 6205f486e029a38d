/*
 * Maps notifier rows between storage and the API model. Columns pairs each column name with its
 * member and hands the pairs to a visitor. A row filled that way turns into a record through Fill;
 * LoadEdit goes the other way and puts a request into the row, which Columns can then pass on for
 * writing. The encrypted members take part in Columns alone.
 */
#pragma once
// Row records of `notifier`: the full row (one column group per notifier kind) and the list row.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/notifiers.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

struct NotifierEntity {
  // Members carry the names of their types, so inside the struct the bare name means the member
  // and the type needs its model:: qualifier.
  model::NotifierId NotifierId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::ProjectId ProjectId;
  std::string Name;
  bool EnabledFg = false;
  // Selects the column group that Fill reads and LoadEdit writes, so it has to be set before Fill
  // is called.
  model::NotifierType NotifierType;
  // LoadEdit leaves this as it was, so an edit applied to a loaded row keeps the stored value
  // unless the caller replaces it.
  std::optional<EncryptedSecret> EncryptedWebhookNotifierUrl;
  // From here on the columns belong to particular kinds and are optional, since a row needs values
  // just for its own kind.
  std::optional<std::string> EmailNotifierSmtpHost;
  std::optional<std::int64_t> EmailNotifierSmtpPort;
  std::optional<std::string> EmailNotifierSmtpUsername;
  std::optional<EncryptedSecret> EncryptedEmailNotifierSmtpPassword;
  std::optional<bool> EmailNotifierIgnoreSslCert;
  std::optional<std::string> EmailNotifierFrom;
  std::optional<std::string> EmailNotifierTo;
  std::optional<std::int64_t> TelegramNotifierChatId;
  std::optional<std::string> GithubNotifierOwner;
  std::optional<std::string> GithubNotifierRepo;
  JsonStringList GithubNotifierLabelList;
  std::optional<std::string> GitlabNotifierProjectId;
  JsonStringList GitlabNotifierLabelList;
  std::optional<std::string> JiraNotifierProjectKey;
  JsonStringList JiraNotifierLabelList;
  std::optional<std::string> LinearNotifierTeamId;
  JsonStringList LinearNotifierLabelIdList;
  // Null reads as priority 0 in Fill, the same as a stored 0.
  std::optional<std::int64_t> LinearNotifierPriority;
  std::optional<std::string> YoutrackNotifierProjectId;
  JsonStringList YoutrackNotifierTagIdList;
  std::optional<std::string> NtfyNotifierTopic;

  // Self deduces to a const or a mutable row, so the same list works for a visitor that reads
  // members and for one that assigns them. The strings are the names the visitor sees; renaming a
  // member does not change them.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("notifier_id", e.NotifierId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("notifier_type", e.NotifierType);
    v("encrypted_webhook_notifier_url", e.EncryptedWebhookNotifierUrl);
    v("email_notifier_smtp_host", e.EmailNotifierSmtpHost);
    v("email_notifier_smtp_port", e.EmailNotifierSmtpPort);
    v("email_notifier_smtp_username", e.EmailNotifierSmtpUsername);
    v("encrypted_email_notifier_smtp_password", e.EncryptedEmailNotifierSmtpPassword);
    v("email_notifier_ignore_ssl_cert", e.EmailNotifierIgnoreSslCert);
    v("email_notifier_from", e.EmailNotifierFrom);
    v("email_notifier_to", e.EmailNotifierTo);
    v("telegram_notifier_chat_id", e.TelegramNotifierChatId);
    v("github_notifier_owner", e.GithubNotifierOwner);
    v("github_notifier_repo", e.GithubNotifierRepo);
    v("github_notifier_label_list", e.GithubNotifierLabelList);
    v("gitlab_notifier_project_id", e.GitlabNotifierProjectId);
    v("gitlab_notifier_label_list", e.GitlabNotifierLabelList);
    v("jira_notifier_project_key", e.JiraNotifierProjectKey);
    v("jira_notifier_label_list", e.JiraNotifierLabelList);
    v("linear_notifier_team_id", e.LinearNotifierTeamId);
    v("linear_notifier_label_id_list", e.LinearNotifierLabelIdList);
    v("linear_notifier_priority", e.LinearNotifierPriority);
    v("youtrack_notifier_project_id", e.YoutrackNotifierProjectId);
    v("youtrack_notifier_tag_id_list", e.YoutrackNotifierTagIdList);
    v("ntfy_notifier_topic", e.NtfyNotifierTopic);
  }

  // The read record: the section of the row's kind only; the URL and the SMTP password never.
  model::Notifier Fill() const;
  // Name, enabled flag, kind and the columns of the edit's kind. Ids, times, project, the columns
  // of other kinds and the encrypted secrets are the caller's to set.
  void LoadEdit(const std::optional<model::NotifierEdit>& edit);
};

struct NotifierReportEntity {
  model::NotifierId NotifierId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::ProjectId ProjectId;
  std::string Name;
  bool EnabledFg = false;
  model::NotifierType NotifierType;
  // Not among NotifierEntity's columns, so it has to come with the row under the name task_count.
  std::int64_t TaskCount = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("notifier_id", e.NotifierId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("notifier_type", e.NotifierType);
    v("task_count", e.TaskCount);
  }

  model::NotifierReport Fill() const;
};

}  // namespace quarvel::entity
