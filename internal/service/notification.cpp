/*
 * Routes a notification to the sender for its notifier's kind and holds what those senders share:
 * a tagged logger, the check that a project's integration is on and the check of the HTTP answer.
 * Failures travel as exceptions: Notify lets a sender's exception pass, and TestNotifier wraps it
 * in an API error. The test send fills a Notification by hand and then goes through Notify as
 * well.
 */
#include "internal/service/notification.h"

#include <chrono>
#include <exception>

#include "internal/service/global.h"
#include "internal/service/notification_senders.h"
#include "internal/service/project_cache.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/write_caller.h"
#include "internal/store/notifier.h"
#include "internal/store/project_member.h"
#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/log.h"

namespace quarvel::service {

void Notify(Service& s, const tool::Context& ctx, const Notification& n) {
  using model::NotifierType;
  switch (n.notifier.NotifierType) {
    case NotifierType::Discord: return discordNotify(s, ctx, n);
    case NotifierType::Mattermost: return mattermostNotify(s, ctx, n);
    case NotifierType::MicrosoftTeams: return microsoftTeamsNotify(s, ctx, n);
    case NotifierType::Slack: return slackNotify(s, ctx, n);
    case NotifierType::Ntfy: return ntfyNotify(s, ctx, n);
    case NotifierType::Telegram: return telegramNotify(s, ctx, n);
    case NotifierType::Email: return emailNotify(s, ctx, n);
    case NotifierType::Github: return githubNotify(s, ctx, n);
    case NotifierType::Gitlab: return gitlabNotify(s, ctx, n);
    case NotifierType::Jira: return jiraNotify(s, ctx, n);
    case NotifierType::Linear: return linearNotify(s, ctx, n);
    case NotifierType::Youtrack: return youtrackNotify(s, ctx, n);
  }
}

void TestNotifier(Service& s, const model::NotifierId& notifierId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("TestNotifier", s.log);
  Notification n;
  {
    // The notifier is read first because the role check needs its project. The block ends the
    // transaction before the send, so a slow server does not keep it open.
    const auto tx = s.store.BeginRoTxn();
    n.notifier = store::ReadNotifierEntity(s.store, tool::Context::Background(), tx.get(), notifierId);
    WriteCaller(s, *tx, userId).Require(store::CheckAtLeastProjectManager, n.notifier.ProjectId);
  }
  n.shortId = "00000";
  n.executionLink = ReadGlobalReport(s)->externalUrl;
  n.status = "DONE";
  n.projectName = "Test project";
  n.taskName = "Test task";
  try {
    Notify(s, tool::Context::Background(), n);
  } catch (const std::exception&) {
    // Carries the sender's failure along as the cause. A refused role check is thrown before the
    // try and so reaches the caller unwrapped.
    throw serviceerror::ErrNotSendableNotification(std::current_exception());
  }
}

tool::Logger NotifierLogger(const Service& s, const Notification& n) {
  return s.log.With({"notifier_id", n.notifier.NotifierId})
      .With({"notifier_type", std::string(model::ToString(n.notifier.NotifierType))});
}

std::shared_ptr<const model::ProjectCache> requireIntegration(Service& s, const Notification& n, const tool::Logger& log,
                                                              bool model::ProjectCache::*enabled, const char* disabled) {
  auto cache = ReadProjectCache(s, n.notifier.ProjectId);
  // The member pointer selects which integration flag to test. A project without a cache entry
  // counts as disabled.
  if (!cache || !((*cache).*enabled)) {
    log.Warn(disabled);
    throw Error(disabled);
  }
  return cache;
}

void CheckNotificationAnswer(const tool::Logger& log, const tool::HttpResponse& response, bool errorLevel) {
  if (response.status >= 200 && response.status <= 299) return;
  log.Log(errorLevel ? tool::LogLevel::Error : tool::LogLevel::Warn, "Notification rejected",
          {{"http_status_code", response.status}, {"body", response.body}});
  // The answer's body goes to the log alone; the thrown text is built from the status.
  throw Error(thirdpartyclient::StatusText(response.status));
}

}  // namespace quarvel::service
