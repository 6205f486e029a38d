/*
 * Converts a notifier row to the record that callers read, and loads an edit request into the row.
 * Both directions branch on the row's kind, so at most one group of kind-specific columns is read
 * or written per call. Those columns are nullable, and on the way out null turns into an empty
 * string, 0, false or an empty list. The list row takes a simpler path: it has no kind-specific
 * columns and is copied straight across.
 */
#include "internal/store/entity/notifier.h"

namespace quarvel::entity {
namespace {

// A null column and a stored empty list both come out as an empty vector, so readers of the record
// cannot tell them apart.
std::vector<std::string> ListOrEmpty(const JsonStringList& list) { return list.value_or(std::vector<std::string>{}); }

}  // namespace

model::Notifier NotifierEntity::Fill() const {
  model::Notifier n;
  n.notifierId = NotifierId;
  n.creationTs = CreationTs;
  n.updateTs = UpdateTs;
  n.projectId = ProjectId;
  n.name = Name;
  n.enabledFg = EnabledFg;
  n.notifierType = NotifierType;
  const model::NotifierType t = NotifierType;
  if (t == model::NotifierType::Jira) {
    n.jiraNotifier = model::JiraNotifier{JiraNotifierProjectKey.value_or(""), ListOrEmpty(JiraNotifierLabelList)};
  } else if (t == model::NotifierType::Ntfy) {
    n.ntfyNotifier = model::NtfyNotifier{NtfyNotifierTopic.value_or("")};
  } else if (t == model::NotifierType::Email) {
    // Values are matched by position, and several share a type: swapping From and To would still
    // compile. A row with a null port and a null certificate flag gives 0 and false here.
    n.emailNotifier = model::EmailNotifier{EmailNotifierSmtpHost.value_or(""),     EmailNotifierSmtpPort.value_or(0),
                                           EmailNotifierSmtpUsername.value_or(""), EmailNotifierIgnoreSslCert.value_or(false),
                                           EmailNotifierFrom.value_or(""),         EmailNotifierTo.value_or("")};
  } else if (t == model::NotifierType::Github) {
    n.githubNotifier = model::GithubNotifier{GithubNotifierOwner.value_or(""), GithubNotifierRepo.value_or(""),
                                             ListOrEmpty(GithubNotifierLabelList)};
  } else if (t == model::NotifierType::Gitlab) {
    n.gitlabNotifier = model::GitlabNotifier{GitlabNotifierProjectId.value_or(""), ListOrEmpty(GitlabNotifierLabelList)};
  } else if (t == model::NotifierType::Linear) {
    n.linearNotifier = model::LinearNotifier{LinearNotifierTeamId.value_or(""), ListOrEmpty(LinearNotifierLabelIdList),
                                             LinearNotifierPriority.value_or(0)};
  } else if (t == model::NotifierType::Telegram) {
    n.telegramNotifier = model::TelegramNotifier{TelegramNotifierChatId.value_or(0)};
  } else if (t == model::NotifierType::Youtrack) {
    n.youtrackNotifier = model::YoutrackNotifier{YoutrackNotifierProjectId.value_or(""), ListOrEmpty(YoutrackNotifierTagIdList)};
  } else if (t == model::NotifierType::Discord) {
    // Nothing is copied for this kind and the three after it; emplace makes the section present
    // with its default contents.
    n.discordNotifier.emplace();
  } else if (t == model::NotifierType::Mattermost) {
    n.mattermostNotifier.emplace();
  } else if (t == model::NotifierType::MicrosoftTeams) {
    n.microsoftTeamsNotifier.emplace();
  } else if (t == model::NotifierType::Slack) {
    n.slackNotifier.emplace();
  }
  return n;
}

// Assigns the kind first and then picks the branch from the new kind, not from the one the row
// held before. Discord, Mattermost, Microsoft Teams and Slack have no branch, so such an edit
// changes the name, flag and kind alone.
void NotifierEntity::LoadEdit(const std::optional<model::NotifierEdit>& edit) {
  if (!edit) return;
  Name = edit->name;
  EnabledFg = edit->enabledFg;
  NotifierType = edit->notifierType;
  const model::NotifierType t = NotifierType;
  // The section must be present and the kind must match: an edit of kind Jira without a Jira
  // section passes every branch by and leaves the Jira columns as they were.
  if (t == model::NotifierType::Jira && edit->jiraNotifier) {
    JiraNotifierProjectKey = edit->jiraNotifier->projectKey;
    JiraNotifierLabelList = edit->jiraNotifier->labels;
  } else if (t == model::NotifierType::Ntfy && edit->ntfyNotifier) {
    NtfyNotifierTopic = edit->ntfyNotifier->topic;
  } else if (t == model::NotifierType::Email && edit->emailNotifier) {
    const model::EmailNotifierEdit& m = *edit->emailNotifier;
    EmailNotifierSmtpHost = m.smtpHost;
    EmailNotifierSmtpPort = m.smtpPort;
    EmailNotifierSmtpUsername = m.smtpUsername;
    EmailNotifierIgnoreSslCert = m.ignoreSslCert;
    EmailNotifierFrom = m.from;
    EmailNotifierTo = m.to;
  } else if (t == model::NotifierType::Github && edit->githubNotifier) {
    GithubNotifierOwner = edit->githubNotifier->owner;
    GithubNotifierRepo = edit->githubNotifier->repo;
    GithubNotifierLabelList = edit->githubNotifier->labels;
  } else if (t == model::NotifierType::Gitlab && edit->gitlabNotifier) {
    GitlabNotifierProjectId = edit->gitlabNotifier->projectId;
    GitlabNotifierLabelList = edit->gitlabNotifier->labels;
  } else if (t == model::NotifierType::Linear && edit->linearNotifier) {
    LinearNotifierTeamId = edit->linearNotifier->teamId;
    LinearNotifierLabelIdList = edit->linearNotifier->labelIds;
    LinearNotifierPriority = edit->linearNotifier->priority;
  } else if (t == model::NotifierType::Telegram && edit->telegramNotifier) {
    TelegramNotifierChatId = edit->telegramNotifier->chatId;
  } else if (t == model::NotifierType::Youtrack && edit->youtrackNotifier) {
    YoutrackNotifierProjectId = edit->youtrackNotifier->youtrackProjectId;
    YoutrackNotifierTagIdList = edit->youtrackNotifier->tagIds;
  }
}

model::NotifierReport NotifierReportEntity::Fill() const {
  // Matched by position; CreationTs and UpdateTs have the same type, so exchanging them would
  // compile.
  return model::NotifierReport{NotifierId, CreationTs, UpdateTs, ProjectId, Name, EnabledFg, NotifierType, TaskCount};
}

}  // namespace quarvel::entity
