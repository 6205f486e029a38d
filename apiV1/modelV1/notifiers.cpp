/*
 * Converts notifier records to and from JSON, one pair of functions per record. AppendJson adds a
 * record's keys to an object the caller supplies, which lets a derived record write its base's
 * keys and its own into the same flat object; from_json reads the same keys back into the members.
 * The notifier records hold one optional section per kind, and those nested values use the section
 * functions defined first. Key names are repeated as literals on the writing and reading side, so
 * both must change together.
 */
#include "apiV1/modelV1/notifiers.h"

namespace quarvel::model {

// Kind sections.

void AppendJson(Json&, const WebhookNotifier&) {}
// With no fields to append, a default Json value would stay null. Starting from an empty object
// makes a section that is present come out as {}, so its presence can still be told from an unset
// one.
void to_json(Json& j, const WebhookNotifier&) { j = Json::object(); }
// Nothing is read, so a url in the input is ignored and only the presence of the section counts.
void from_json(const Json&, WebhookNotifier&) {}

// The URL exists only in this request form; the read form above has no member that could carry it
// back out.
void AppendJson(Json& j, const WebhookNotifierEdit& x) { Put(j, "url", x.url); }

void from_json(const Json& j, WebhookNotifierEdit& x) { Get(j, "url", x.url); }

// The read form includes the SMTP user name but no password, which only the edit form adds.
void AppendJson(Json& j, const EmailNotifier& x) {
  Put(j, "smtpHost", x.smtpHost);
  Put(j, "smtpPort", x.smtpPort);
  Put(j, "smtpUsername", x.smtpUsername);
  Put(j, "ignoreSslCert", x.ignoreSslCert);
  Put(j, "from", x.from);
  Put(j, "to", x.to);
}

void from_json(const Json& j, EmailNotifier& x) {
  Get(j, "smtpHost", x.smtpHost);
  Get(j, "smtpPort", x.smtpPort);
  Get(j, "smtpUsername", x.smtpUsername);
  Get(j, "ignoreSslCert", x.ignoreSslCert);
  Get(j, "from", x.from);
  Get(j, "to", x.to);
}

void AppendJson(Json& j, const EmailNotifierEdit& x) {
  // The cast selects the EmailNotifier overload. Passing x as it is would pick this same function
  // again and recurse without end.
  AppendJson(j, static_cast<const EmailNotifier&>(x));
  Put(j, "smtpPassword", x.smtpPassword);
}

void from_json(const Json& j, EmailNotifierEdit& x) {
  // The base part fills the six shared members from the same flat object, again through a cast
  // that avoids calling this overload itself.
  from_json(j, static_cast<EmailNotifier&>(x));
  Get(j, "smtpPassword", x.smtpPassword);
}

void AppendJson(Json& j, const NtfyNotifier& x) { Put(j, "topic", x.topic); }

void from_json(const Json& j, NtfyNotifier& x) { Get(j, "topic", x.topic); }

void AppendJson(Json& j, const TelegramNotifier& x) { Put(j, "chatId", x.chatId); }

void from_json(const Json& j, TelegramNotifier& x) { Get(j, "chatId", x.chatId); }

void AppendJson(Json& j, const GithubNotifier& x) {
  Put(j, "owner", x.owner);
  Put(j, "repo", x.repo);
  Put(j, "labels", x.labels);
}

void from_json(const Json& j, GithubNotifier& x) {
  Get(j, "owner", x.owner);
  Get(j, "repo", x.repo);
  Get(j, "labels", x.labels);
}

// This projectId is a plain string inside the section and separate from the notifier's own
// projectId. The two share a key name but cannot collide, because the section is a nested object:
// {"projectId":"P1","gitlabNotifier":{"projectId":"42"}}.
void AppendJson(Json& j, const GitlabNotifier& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "labels", x.labels);
}

void from_json(const Json& j, GitlabNotifier& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "labels", x.labels);
}

void AppendJson(Json& j, const JiraNotifier& x) {
  Put(j, "projectKey", x.projectKey);
  Put(j, "labels", x.labels);
}

void from_json(const Json& j, JiraNotifier& x) {
  Get(j, "projectKey", x.projectKey);
  Get(j, "labels", x.labels);
}

// Labels are given as ids here, under labelIds, whereas the GitHub, GitLab and Jira sections use a
// labels key.
void AppendJson(Json& j, const LinearNotifier& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "labelIds", x.labelIds);
  Put(j, "priority", x.priority);
}

void from_json(const Json& j, LinearNotifier& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "labelIds", x.labelIds);
  Get(j, "priority", x.priority);
}

// The project key has its own name, youtrackProjectId, so unlike the GitLab section it does not
// repeat the outer projectId.
void AppendJson(Json& j, const YoutrackNotifier& x) {
  Put(j, "youtrackProjectId", x.youtrackProjectId);
  Put(j, "tagIds", x.tagIds);
}

void from_json(const Json& j, YoutrackNotifier& x) {
  Get(j, "youtrackProjectId", x.youtrackProjectId);
  Get(j, "tagIds", x.tagIds);
}

// Notifiers.

void AppendJson(Json& j, const Notifier& x) {
  Put(j, "notifierId", x.notifierId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "projectId", x.projectId);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "notifierType", x.notifierType);
  // Discord, Mattermost, Microsoft Teams and Slack all use the same section type, so the compiler
  // cannot catch a key paired with the wrong member. Check each name against its member when
  // editing these lines.
  Put(j, "discordNotifier", x.discordNotifier);
  Put(j, "mattermostNotifier", x.mattermostNotifier);
  Put(j, "microsoftTeamsNotifier", x.microsoftTeamsNotifier);
  Put(j, "ntfyNotifier", x.ntfyNotifier);
  Put(j, "slackNotifier", x.slackNotifier);
  Put(j, "emailNotifier", x.emailNotifier);
  Put(j, "telegramNotifier", x.telegramNotifier);
  Put(j, "githubNotifier", x.githubNotifier);
  Put(j, "gitlabNotifier", x.gitlabNotifier);
  Put(j, "jiraNotifier", x.jiraNotifier);
  Put(j, "linearNotifier", x.linearNotifier);
  Put(j, "youtrackNotifier", x.youtrackNotifier);
}

// Reads each section independently of notifierType. That exactly one section is set, and that it
// matches the type, is not checked during parsing.
void from_json(const Json& j, Notifier& x) {
  Get(j, "notifierId", x.notifierId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "projectId", x.projectId);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "notifierType", x.notifierType);
  Get(j, "discordNotifier", x.discordNotifier);
  Get(j, "mattermostNotifier", x.mattermostNotifier);
  Get(j, "microsoftTeamsNotifier", x.microsoftTeamsNotifier);
  Get(j, "ntfyNotifier", x.ntfyNotifier);
  Get(j, "slackNotifier", x.slackNotifier);
  Get(j, "emailNotifier", x.emailNotifier);
  Get(j, "telegramNotifier", x.telegramNotifier);
  Get(j, "githubNotifier", x.githubNotifier);
  Get(j, "gitlabNotifier", x.gitlabNotifier);
  Get(j, "jiraNotifier", x.jiraNotifier);
  Get(j, "linearNotifier", x.linearNotifier);
  Get(j, "youtrackNotifier", x.youtrackNotifier);
}

// Leaves out the id, timestamps and project, which the edit record does not have. The section keys
// equal those of Notifier, but the member types are the edit forms, so a webhook section here
// carries its url and an email section its smtpPassword.
void AppendJson(Json& j, const NotifierEdit& x) {
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "notifierType", x.notifierType);
  Put(j, "discordNotifier", x.discordNotifier);
  Put(j, "mattermostNotifier", x.mattermostNotifier);
  Put(j, "microsoftTeamsNotifier", x.microsoftTeamsNotifier);
  Put(j, "ntfyNotifier", x.ntfyNotifier);
  Put(j, "slackNotifier", x.slackNotifier);
  Put(j, "emailNotifier", x.emailNotifier);
  Put(j, "telegramNotifier", x.telegramNotifier);
  Put(j, "githubNotifier", x.githubNotifier);
  Put(j, "gitlabNotifier", x.gitlabNotifier);
  Put(j, "jiraNotifier", x.jiraNotifier);
  Put(j, "linearNotifier", x.linearNotifier);
  Put(j, "youtrackNotifier", x.youtrackNotifier);
}

void from_json(const Json& j, NotifierEdit& x) {
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "notifierType", x.notifierType);
  Get(j, "discordNotifier", x.discordNotifier);
  Get(j, "mattermostNotifier", x.mattermostNotifier);
  Get(j, "microsoftTeamsNotifier", x.microsoftTeamsNotifier);
  Get(j, "ntfyNotifier", x.ntfyNotifier);
  Get(j, "slackNotifier", x.slackNotifier);
  Get(j, "emailNotifier", x.emailNotifier);
  Get(j, "telegramNotifier", x.telegramNotifier);
  Get(j, "githubNotifier", x.githubNotifier);
  Get(j, "gitlabNotifier", x.gitlabNotifier);
  Get(j, "jiraNotifier", x.jiraNotifier);
  Get(j, "linearNotifier", x.linearNotifier);
  Get(j, "youtrackNotifier", x.youtrackNotifier);
}

void AppendJson(Json& j, const NotifierNew& x) {
  // Only creation names the project. It is written ahead of the edit fields, the same order as in
  // the record's Fields template.
  Put(j, "projectId", x.projectId);
  AppendJson(j, static_cast<const NotifierEdit&>(x));
}

void from_json(const Json& j, NotifierNew& x) {
  // Reading the base first is harmless although writing puts projectId first, since members are
  // looked up by key and not by position.
  from_json(j, static_cast<NotifierEdit&>(x));
  Get(j, "projectId", x.projectId);
}

// A list row repeats the notifier's leading fields but has no kind sections, so the settings of a
// notifier are not part of a listing; taskCount takes their place.
void AppendJson(Json& j, const NotifierReport& x) {
  Put(j, "notifierId", x.notifierId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "projectId", x.projectId);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "notifierType", x.notifierType);
  Put(j, "taskCount", x.taskCount);
}

void from_json(const Json& j, NotifierReport& x) {
  Get(j, "notifierId", x.notifierId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "projectId", x.projectId);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "notifierType", x.notifierType);
  Get(j, "taskCount", x.taskCount);
}

// The rows go under notifierReports, and the reader below must name the same key to find them.
void to_json(Json& j, const NotifierReportBundle& b) { PutBundle(j, "notifierReports", b); }
void from_json(const Json& j, NotifierReportBundle& b) { GetBundle(j, "notifierReports", b); }

void AppendJson(Json& j, const NotifierFilter& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "notifierId", x.notifierId);
  Put(j, "issueTrackingFg", x.issueTrackingFg);
  // The paging fields come from the ListPage base and land in the same flat object, after the
  // filter's own keys.
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, NotifierFilter& x) {
  Get(j, "projectId", x.projectId);
  Get(j, "notifierId", x.notifierId);
  Get(j, "issueTrackingFg", x.issueTrackingFg);
  // The cast passes only the paging part to the base reader; without it the call would resolve to
  // this function again.
  from_json(j, static_cast<ListPage&>(x));
}

}  // namespace quarvel::model
