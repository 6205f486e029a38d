#pragma once
// The senders of the twelve notifier kinds, called by Notify only (service/notification.h), and
// what they share.
#include <memory>
#include <string>

#include "apiV1/modelV1/projects.h"
#include "internal/service/notification.h"
#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/http_client.h"

namespace quarvel::service {

// Chat incoming webhooks (notify_chat.cpp).
void slackNotify(Service& s, const tool::Context& ctx, const Notification& n);
void discordNotify(Service& s, const tool::Context& ctx, const Notification& n);
void mattermostNotify(Service& s, const tool::Context& ctx, const Notification& n);
void microsoftTeamsNotify(Service& s, const tool::Context& ctx, const Notification& n);
// ntfy and Telegram (notify_push.cpp), e-mail (notify_email.cpp).
void ntfyNotify(Service& s, const tool::Context& ctx, const Notification& n);
void telegramNotify(Service& s, const tool::Context& ctx, const Notification& n);
void emailNotify(Service& s, const tool::Context& ctx, const Notification& n);
// Issue trackers (notify_issue.cpp).
void githubNotify(Service& s, const tool::Context& ctx, const Notification& n);
void gitlabNotify(Service& s, const tool::Context& ctx, const Notification& n);
void jiraNotify(Service& s, const tool::Context& ctx, const Notification& n);
void linearNotify(Service& s, const tool::Context& ctx, const Notification& n);
void youtrackNotify(Service& s, const tool::Context& ctx, const Notification& n);

// The logger of one send: "notifier_id" and "notifier_type".
tool::Logger NotifierLogger(const Service& s, const Notification& n);
// Sends within 30 s and the context; a transport failure is rethrown as its bare cause.
inline tool::HttpResponse SendNotificationRequest(const tool::Context& ctx, tool::HttpRequest request) {
  return thirdpartyclient::Send(ctx, std::move(request), std::chrono::seconds(30));
}
// The project's settings when the integration is on; otherwise logs disabled at WARN and throws it.
std::shared_ptr<const model::ProjectCache> requireIntegration(Service& s, const Notification& n, const tool::Logger& log,
                                                              bool model::ProjectCache::*enabled, const char* disabled);
// A status from 200 to 299 passes; another logs "Notification rejected" (at ERROR when errorLevel,
// else WARN) with the status and the answer, and throws "HTTP status code = %d".
void CheckNotificationAnswer(const tool::Logger& log, const tool::HttpResponse& response, bool errorLevel);

}  // namespace quarvel::service
