// ntfy and Telegram: their server and credentials are the project's integrations.
#include <nlohmann/json.hpp>

#include "internal/service/notification_senders.h"
#include "internal/service/notification_text.h"
#include "internal/tool/mail.h"

namespace quarvel::service {
// ntfy takes the message text as the request body and the rest, such as title, priority and link,
// as headers.
void ntfyNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache = requireIntegration(s, n, log, &model::ProjectCache::ntfyIntegrationEnabledFg, "Ntfy integration disabled");
  tool::HttpRequest request;
  request.method = "POST";
  request.url = cache->ntfyIntegrationServiceUrl.value_or("") + "/" + n.notifier.NtfyNotifierTopic.value_or("");
  request.body = "**Duration**: " + DurationText(n.durationNs);
  // ntfy priorities run from 1 to 5, with 3 as the default: a failure gets the highest, an abort
  // the next, and other statuses the default.
  const char* priority = n.status == "FAILED" ? "5" : n.status == "ABORTED" ? "4" : "3";
  // The title holds project and task names, which may go beyond ASCII; raw header values cannot
  // carry such text reliably, so it is encoded first.
  request.headers = {{"Markdown", "yes"},
                     {"Title", tool::EncodeHeaderWord(IssueTitle(n.status, n.shortId, n.projectName, n.taskName))},
                     {"Priority", priority}};
  // Opens the execution page when the notification is tapped; left out when there is no link.
  if (!n.executionLink.empty()) request.headers.push_back({"Click", tool::EncodeHeaderWord(n.executionLink)});
  // The token is optional, because an ntfy server may allow publishing without one; no empty
  // Bearer header is sent.
  const std::string token = cache->ntfyIntegrationAccessToken.value_or("");
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
  CheckNotificationAnswer(log, SendNotificationRequest(ctx, std::move(request)), true);
}

void telegramNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const tool::Logger log = NotifierLogger(s, n);
  const auto cache =
      requireIntegration(s, n, log, &model::ProjectCache::telegramIntegrationEnabledFg, "Telegram integration disabled");
  // The message is sent with parse_mode HTML, and Telegram refuses text whose tags do not parse.
  // Both names are therefore escaped, while the tags written here stay raw.
  std::string text = "<b>Execution</b> <a href=\"" + n.executionLink + "\">#" + n.shortId + "</a> of <b>" +
                     HtmlEscape(n.projectName) + "</b> / <b>" + HtmlEscape(n.taskName) + "</b>\n\n<b>Status</b>: " +
                     StatusText(n.status);
  // Continues the status line after a dash, so a final status and its duration share one line.
  if (IsFinalStatus(n.status)) text += " \u2014 <b>Duration</b>: " + DurationText(n.durationNs) + "\n";
  const nlohmann::ordered_json message = {{"chat_id", n.notifier.TelegramNotifierChatId.value_or(0)},
                                          {"text", text},
                                          {"parse_mode", "HTML"},
                                          {"disable_notification", false},
                                          {"disable_web_page_preview", true}};
  tool::HttpRequest request;
  request.method = "POST";
  // The Bot API takes the token as part of the path, so this URL is itself a credential and must
  // stay out of logs.
  request.url = s.issueTrackerEndpoints.telegramApiUrl + "/bot" + cache->telegramIntegrationApiToken.value_or("") +
                "/sendMessage";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = message.dump();
  CheckNotificationAnswer(log, SendNotificationRequest(ctx, std::move(request)), true);
}

}  // namespace quarvel::service
