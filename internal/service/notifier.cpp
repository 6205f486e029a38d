/*
 * Checks, stores, reads and deletes the notifiers of projects. Create and update first run
 * checkNotifier, which also normalises the edit in place, and only then open a write transaction,
 * load the edit and its encrypted secrets onto the row, write it and commit. Reading one notifier,
 * updating and deleting all go through ReadManagedNotifier, which fetches the row before the role
 * check because only the row tells the project. Refusals are thrown as Error with a sentinel,
 * before the row is written or deleted.
 */
#include "internal/service/notifier.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/notification.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/write_caller.h"
#include "internal/store/notifier.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using model::NotifierType;

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values other than EOF, which a plain char may hold for non-ASCII bytes.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Drops empty entries and repeats (compared lower-cased unless caseSensitive); the first stays.
void Dedupe(std::vector<std::string>& list, bool caseSensitive) {
  std::set<std::string> seen;
  // An empty entry is dropped before it reaches the set; for the others insert reports false when
  // the key was already seen. Ignoring case, "Ops", "ops", "", "OPS", "infra" become "Ops",
  // "infra": only the key is lower-cased, the kept entry retains its spelling.
  std::erase_if(list, [&](const std::string& entry) {
    return entry.empty() || !seen.insert(caseSensitive ? entry : Lower(entry)).second;
  });
}

// The webhook section of the edit's kind, or null for the other kinds.
const std::optional<model::WebhookNotifierEdit>* WebhookSection(const model::NotifierEdit& edit) {
  // The result points into the edit, so it must not outlive it. Null means that the kind has no
  // webhook at all, which differs from a pointer to an empty optional, where the section was left
  // out; LoadSecrets relies on this to tell webhook kinds from the rest.
  switch (edit.notifierType) {
    case NotifierType::Discord: return &edit.discordNotifier;
    case NotifierType::Mattermost: return &edit.mattermostNotifier;
    case NotifierType::MicrosoftTeams: return &edit.microsoftTeamsNotifier;
    case NotifierType::Slack: return &edit.slackNotifier;
    default: return nullptr;
  }
}

// The new webhook URL of the edit, when it gives a non-empty one.
std::optional<std::string> NewWebhookUrl(const model::NotifierEdit& edit) {
  const auto* section = WebhookSection(edit);
  // The order matters, as each test guards the dereference in the next one. An empty URL counts as
  // not given, so an update that sends "" keeps the stored one.
  if (section == nullptr || !*section || !(*section)->url || (*section)->url->empty()) return std::nullopt;
  return (*section)->url;
}

// The kind's section of the edit; its absence throws missing.
template <class Optional>
auto& Require(Optional& section, const Sentinel& missing) {
  // Returns a reference into the edit itself, so a caller with a non-const section can normalise
  // it in place.
  if (!section) throw Error(missing);
  return *section;
}

void RequireText(const std::string& text, const Sentinel& empty) {
  if (text.empty()) throw Error(empty);
}

// The secrets given in the edit, encrypted; the failure is logged under the kind's name.
entity::EncryptedSecret EncryptNotifierSecret(Service& s, const std::string& clear, NotifierType type) {
  try {
    return EncryptSecret(s, clear);
  } catch (const std::exception& e) {
    const char* what = type == NotifierType::Email            ? "Unable to encrypt smtp password"
                       : type == NotifierType::Slack          ? "Unable to encrypt slack url"
                       : type == NotifierType::Discord        ? "Unable to encrypt discord url"
                       : type == NotifierType::Mattermost     ? "Unable to encrypt mattermost url"
                                                              : "Unable to encrypt teams url";
    s.log.Warn(what, {{"error", e}});
    // Rethrows the same exception, so the caller still sees the original type after the log entry.
    throw;
  }
}

// Stores the secrets the edit gives; on a kind that needs one, refuses when neither the edit nor
// the row has it.
void LoadSecrets(Service& s, entity::NotifierEntity& row, const model::NotifierEdit& edit) {
  if (WebhookSection(edit) != nullptr) {
    // The four webhook kinds share this one field, so a notifier switched from Slack to Teams goes
    // on with the stored URL unless the edit brings a new one.
    if (const auto url = NewWebhookUrl(edit)) row.EncryptedWebhookNotifierUrl = EncryptNotifierSecret(s, *url, edit.notifierType);
    // Tested after the assignment, so it covers both sources: the URL just given and the one
    // already on the row.
    if (!row.EncryptedWebhookNotifierUrl) throw Error(ErrNotifierURLUndefined);
  } else if (edit.notifierType == NotifierType::Email) {
    // Unlike the URL, a password counts as given even when it is empty: "" is encrypted and
    // replaces the stored one.
    if (edit.emailNotifier && edit.emailNotifier->smtpPassword)
      row.EncryptedEmailNotifierSmtpPassword = EncryptNotifierSecret(s, *edit.emailNotifier->smtpPassword, NotifierType::Email);
    if (!row.EncryptedEmailNotifierSmtpPassword) throw Error(ErrEmailNotifierSMTPPasswordUndefined);
  }
}

// The notifier row with the manager check on its project when a user is given.
entity::NotifierEntity ReadManagedNotifier(Service& s, const tool::Context& ctx, store::Tx& tx, const model::NotifierId& notifierId,
                                           const std::optional<model::UserId>& userId) {
  entity::NotifierEntity row = store::ReadNotifierEntity(s.store, ctx, &tx, notifierId);
  // The role is checked on the project of the stored row, not on anything the caller sent. An
  // unknown id therefore fails in the read above, before any role is looked at.
  WriteCaller(s, tx, userId).Require(store::CheckAtLeastProjectManager, row.ProjectId);
  return row;
}

}  // namespace

void checkNotifier(model::NotifierEdit& edit, bool creation) {
  if (edit.name.empty()) throw Error(ErrNotifierNameEmpty);
  CheckNameSize("name", edit.name);
  // Each kind looks only at its own section; sections of other kinds in the same edit are ignored.
  // A new kind needs a case here, otherwise only its name is checked.
  switch (edit.notifierType) {
    case NotifierType::Discord:
    case NotifierType::Mattermost:
    case NotifierType::MicrosoftTeams:
    case NotifierType::Slack: {
      const Sentinel& missing = edit.notifierType == NotifierType::Discord      ? ErrMissingDiscordNotifierDetails
                                : edit.notifierType == NotifierType::Mattermost ? ErrMissingMattermostNotifierDetails
                                : edit.notifierType == NotifierType::Slack      ? ErrMissingSlackNotifierDetails
                                                                                : ErrMissingMicrosoftTeamsNotifierDetails;
      const model::WebhookNotifierEdit& section = Require(*WebhookSection(edit), missing);
      // Looks for the word anywhere in the name and in any case, so "DISCORD alerts" is refused.
      // Only the Discord kind is concerned: a Slack notifier may be called "my Discord".
      if (edit.notifierType == NotifierType::Discord && Lower(edit.name).find("discord") != std::string::npos)
        throw Error(ErrNotifierNameForbidden);
      // Only a creation can be refused here. On an update the URL may already be stored, which
      // this function cannot know; LoadSecrets decides once the row is read.
      if (creation && !NewWebhookUrl(edit)) throw Error(ErrNotifierURLUndefined);
      CheckTextSize("url", section.url);
      break;
    }
    case NotifierType::Email: {
      const model::EmailNotifierEdit& m = Require(edit.emailNotifier, ErrMissingEmailNotifierDetails);
      RequireText(m.smtpHost, ErrSMTPHostEmpty);
      // Both ends are valid ports: 1 and 65535 pass, 0 and 65536 are refused.
      if (m.smtpPort < 1 || m.smtpPort > 65535) throw Error(ErrSMTPPortInvalid);
      RequireText(m.from, ErrEmailFromEmpty);
      RequireText(m.to, ErrEmailEmpty);
      // Only a missing password is refused, an empty one passes; for an update LoadSecrets makes
      // the same test against the row.
      if (creation && !m.smtpPassword) throw Error(ErrEmailNotifierSMTPPasswordUndefined);
      for (const std::string* text : {&m.smtpHost, &m.smtpUsername, &m.from, &m.to}) CheckTextSize("emailNotifier", *text);
      CheckTextSize("smtpPassword", m.smtpPassword);
      break;
    }
    case NotifierType::Ntfy:
      // Require throws when the section is absent, so the dereference in the size check below has
      // a value.
      RequireText(Require(edit.ntfyNotifier, ErrMissingNtfyNotifierDetails).topic, ErrNtfyTopicEmpty);
      CheckTextSize("topic", edit.ntfyNotifier->topic);
      break;
    case NotifierType::Telegram:
      // Group and channel ids are negative: only 0 names no chat.
      if (Require(edit.telegramNotifier, ErrMissingTelegramNotifierDetails).chatId == 0) throw Error(ErrTelegramChatIDInvalid);
      break;
    case NotifierType::Github: {
      // Taken as a non-const reference so that Dedupe changes the edit that the caller goes on to
      // store.
      model::GithubNotifierEdit& g = Require(edit.githubNotifier, ErrMissingGithubNotifierDetails);
      RequireText(g.owner, ErrGithubRepoOwnerEmpty);
      RequireText(g.repo, ErrGithubRepoNameEmpty);
      Dedupe(g.labels, false);
      break;
    }
    case NotifierType::Gitlab: {
      model::GitlabNotifierEdit& g = Require(edit.gitlabNotifier, ErrMissingGitlabNotifierDetails);
      RequireText(g.projectId, ErrGitlabProjectIDEmpty);
      Dedupe(g.labels, false);
      break;
    }
    case NotifierType::Jira: {
      model::JiraNotifierEdit& j = Require(edit.jiraNotifier, ErrMissingJiraNotifierDetails);
      RequireText(j.projectKey, ErrJiraProjectKeyEmpty);
      Dedupe(j.labels, false);
      break;
    }
    case NotifierType::Linear: {
      model::LinearNotifierEdit& l = Require(edit.linearNotifier, ErrMissingLinearNotifierDetails);
      RequireText(l.teamId, ErrLinearTeamIDEmpty);
      // Ids are compared exactly, unlike the label names of the issue kinds above: "a" and "A"
      // both stay.
      Dedupe(l.labelIds, true);
      // Corrected silently instead of refused: 7 and -1 become 0, while 4 stays.
      if (l.priority < 0 || l.priority > 4) l.priority = 0;
      break;
    }
    case NotifierType::Youtrack: {
      model::YoutrackNotifierEdit& y =
          Require(edit.youtrackNotifier, ErrMissingYoutrackNotifierDetails);
      RequireText(y.youtrackProjectId, ErrYoutrackProjectIDEmpty);
      Dedupe(y.tagIds, true);
      break;
    }
  }
}

model::NotifierReportBundle ReadNotifierReportBundle(Service& s, const tool::Context& ctx, const model::NotifierFilter& filter,
                                                     const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadNotifierReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadNotifierReportEntities(s.store, ctx, tx.get(), filter, userId);
  // The count is passed as a function, so MakeBundle can choose whether to run it. It uses the
  // same filter, user and transaction as the rows, so the two describe the same selection.
  return MakeBundle<model::NotifierReportBundle>(
      filter, rows, [&] { return store::ReadNotifierReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::NotifierReport ReadNotifierReport(Service& s, const tool::Context& ctx, const model::NotifierId& notifierId,
                                         const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadNotifierReport", s.log);
  // Reuses the list query narrowed to one id. A notifier outside the user's reach thus gives no
  // rows and looks the same as one that does not exist.
  model::NotifierFilter filter;
  filter.notifierId = notifierId;
  const auto rows = store::ReadNotifierReportEntities(s.store, ctx, nullptr, filter, userId);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Notifier ReadNotifier(Service& s, const tool::Context& ctx, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadNotifier", s.log);
  const auto tx = s.store.BeginRoTxn();
  return ReadManagedNotifier(s, ctx, *tx, notifierId, userId).Fill();
}

model::Notifier CreateNotifier(Service& s, model::NotifierNew notifier, const model::UserId& userId) {
  tool::TimeTrack track("CreateNotifier", s.log);
  checkNotifier(notifier, true);
  const auto tx = s.store.BeginTxn();
  try {
    store::ReadProjectEntity(s.store, tool::Context::Background(), tx.get(), notifier.projectId);
  } catch (const Error& e) {
    // Only the missing project is translated, so that the caller learns that the project id is
    // wrong; other errors pass on unchanged. Reading the project before the role check reports an
    // unknown project as such.
    if (Is(e, ErrItemNotFound)) throw Error(ErrUnknownProjectId);
    throw;
  }
  store::CheckAtLeastProjectManager(s.store, tx.get(), userId, notifier.projectId);

  entity::NotifierEntity row;
  row.NotifierId = tool::CreateUlid();
  // One clock reading for both, so a new row has equal timestamps.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.ProjectId = notifier.projectId;
  row.LoadEdit(notifier);
  LoadSecrets(s, row, notifier);
  store::CreateNotifierEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Notifier UpdateNotifier(Service& s, const model::NotifierId& notifierId, model::NotifierEdit edit,
                               const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("UpdateNotifier", s.log);
  checkNotifier(edit, false);
  const auto tx = s.store.BeginTxn();
  // The row comes with its stored secrets, which is how LoadSecrets can keep those that the edit
  // leaves out. Building a fresh row here would lose them.
  entity::NotifierEntity row = ReadManagedNotifier(s, tool::Context::Background(), *tx, notifierId, userId);
  row.LoadEdit(edit);
  LoadSecrets(s, row, edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateNotifierEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Notifier DeleteNotifier(Service& s, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeleteNotifier", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::NotifierEntity row = ReadManagedNotifier(s, tool::Context::Background(), *tx, notifierId, userId);
  model::TaskFilter linked;
  linked.notifierId = notifierId;
  // No user is passed, so tasks that the caller may not see still block the deletion. The count
  // runs in the transaction of the delete.
  if (store::ReadTaskReportEntityCount(s.store, tool::Context::Background(), tx.get(), linked, std::nullopt) > 0)
    throw Error(ErrLinkedTaskExists);
  store::DeleteNotifierEntity(s.store, tx.get(), notifierId);
  tx->Commit();
  // The row was read before the deletion, so it can still be returned.
  return row.Fill();
}

}  // namespace quarvel::service
