// Chat incoming webhooks: Slack, Discord, Mattermost and Microsoft Teams get one JSON message each.
#include <nlohmann/json.hpp>

#include "internal/service/notification_senders.h"
#include "internal/service/notification_text.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/notification.h"

namespace quarvel::service {
namespace {

using nlohmann::ordered_json;

// Sent as the card's $schema value by microsoftTeamsNotify; nothing here fetches it.
const char* const kAdaptiveCardSchema = "http://adaptivecards.io/schemas/adaptive-card.json";

// Slack's mrkdwn reads &, < and > as markup: names carry them as entities.
std::string SlackEscape(std::string_view text) {
  // Each input character is looked at once, so the ampersand of an entity just written is not
  // escaped again: "a<b" becomes "a&lt;b". Text that already holds an entity is taken literally,
  // and "&lt;" becomes "&amp;lt;".
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Posts the message to the notifier's decrypted webhook URL.
void PostToWebhook(Service& s, const tool::Context& ctx, const Notification& n, const ordered_json& message,
                   bool errorLevel) {
  // The URL is optional in the notifier, so it is checked before the dereference below; without
  // one the call throws before anything is decrypted or sent.
  if (!n.notifier.EncryptedWebhookNotifierUrl) throw Error(serviceerror::ErrNotifierURLUndefined);
  tool::HttpRequest request;
  request.method = "POST";
  request.url = DecryptSecret(s, *n.notifier.EncryptedWebhookNotifierUrl);
  request.headers = {{"Content-Type", "application/json"}};
  // dump() throws on text that is not valid UTF-8, so a bad project or task name ends the call
  // here and nothing is posted.
  request.body = message.dump();
  // The request is moved into the send and must not be read afterwards. The errorLevel flag is
  // handed on unchanged: the Discord sender passes true, the other three pass false.
  CheckNotificationAnswer(NotifierLogger(s, n), SendNotificationRequest(ctx, std::move(request)), errorLevel);
}

// The attachment's colour for each status; a status outside the four named ones gets the neutral
// grey.
std::string MattermostColor(std::string_view status) {
  if (status == "DONE") return "#008B00";
  if (status == "FAILED") return "#CB484E";
  if (status == "ABORTED") return "#8B4A00";
  if (status == "RUNNING") return "#178494";
  return "#808080";
}

// Discord turns a :name: shortcode into an emoji. RUNNING reads "Started" because the message
// tells of the start; other statuses fall back to the plain StatusWord.
std::string DiscordStatus(std::string_view status) {
  if (status == "DONE") return ":green_circle: Done";
  if (status == "FAILED") return ":red_circle: Failed";
  if (status == "ABORTED") return ":orange_circle: Aborted";
  if (status == "RUNNING") return ":blue_circle: Started";
  return std::string(StatusWord(status));
}

}  // namespace

// The headline uses Slack's link form, the address and the label split by a bar inside angle
// brackets. Both names pass through SlackEscape, since a raw "<" in a project name would open a
// link of its own.
void slackNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  const std::string headline = "*Execution <" + n.executionLink + "|#" + n.shortId + ">* of *" + SlackEscape(n.projectName) +
                               "* / *" + SlackEscape(n.taskName) + "*";
  // The explicit array() makes a list even for a single field, so that the duration can be
  // appended. A run that is not final has no duration to show and keeps the status alone.
  ordered_json fields = ordered_json::array({{{"type", "mrkdwn"}, {"text", "Status: " + StatusText(n.status)}}});
  if (IsFinalStatus(n.status)) fields.push_back({{"type", "mrkdwn"}, {"text", "Duration: " + DurationText(n.durationNs)}});
  const ordered_json message = {
      {"text", ""},
      {"blocks",
       {{{"type", "section"}, {"text", {{"type", "mrkdwn"}, {"text", headline}}}}, {{"type", "section"}, {"fields", fields}}}}};
  PostToWebhook(s, ctx, n, message, false);
}

// Names go into the embed title unescaped, unlike in the Slack and Mattermost senders, because
// Discord does not decode those entities here and would show them as typed.
void discordNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  ordered_json fields = ordered_json::array({{{"name", "Status"}, {"value", DiscordStatus(n.status)}, {"inline", true}}});
  if (IsFinalStatus(n.status))
    fields.push_back({{"name", "Duration"}, {"value", DurationText(n.durationNs)}, {"inline", true}});
  ordered_json embed = {{"title", Headline(n.shortId, n.projectName, n.taskName)}};
  // The key is left out when there is no link, rather than sent as an empty address; the title is
  // then plain text.
  if (!n.executionLink.empty()) embed["url"] = n.executionLink;
  embed["fields"] = fields;
  ordered_json message;
  // Overrides the name shown as the sender. Without the key Discord uses the name set on the
  // webhook itself.
  if (!n.notifier.Name.empty()) message["username"] = n.notifier.Name;
  message["content"] = "";
  // array() is needed around the single embed: plain braces around one JSON value may collapse to
  // that value, and Discord expects a list.
  message["embeds"] = ordered_json::array({embed});
  PostToWebhook(s, ctx, n, message, true);
}

// Mattermost takes Slack-style attachments. The names are escaped before Headline joins them, so
// the text that Headline adds itself stays as it is.
void mattermostNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  ordered_json fields = ordered_json::array({{{"short", true}, {"title", "Status"}, {"value", StatusText(n.status)}}});
  if (IsFinalStatus(n.status))
    fields.push_back({{"short", true}, {"title", "Duration"}, {"value", DurationText(n.durationNs)}});
  const ordered_json attachment = {{"fallback", ""},
                                   {"color", MattermostColor(n.status)},
                                   {"pretext", ""},
                                   {"text", ""},
                                   {"author_name", ""},
                                   {"author_icon", ""},
                                   {"author_link", ""},
                                   {"title", Headline(n.shortId, SlackEscape(n.projectName), SlackEscape(n.taskName))},
                                   {"title_link", n.executionLink},
                                   {"fields", fields},
                                   {"image_url", ""}};
  PostToWebhook(s, ctx, n, {{"attachments", ordered_json::array({attachment})}}, false);
}

// Teams gets an Adaptive Card wrapped as an attachment of a message. The card is built from the
// inside out: facts, then items, then content, then the message around it.
void microsoftTeamsNotify(Service& s, const tool::Context& ctx, const Notification& n) {
  ordered_json facts = ordered_json::array({{{"title", "Status:"}, {"value", StatusText(n.status)}}});
  if (IsFinalStatus(n.status)) facts.push_back({{"title", "Duration:"}, {"value", DurationText(n.durationNs)}});
  const ordered_json items = ordered_json::array({
      {{"type", "TextBlock"}, {"text", Headline(n.shortId, n.projectName, n.taskName)}, {"wrap", true}},
      {{"type", "FactSet"}, {"facts", facts}},
  });
  // ordered_json writes the keys in the order given here, whereas the plain json type would sort
  // them by name.
  const ordered_json content = {
      {"$schema", kAdaptiveCardSchema},
      {"type", "AdaptiveCard"},
      {"version", "1.2"},
      {"body", ordered_json::array({{{"type", "Container"}, {"items", items}}})},
      {"actions", ordered_json::array({{{"type", "Action.OpenUrl"}, {"title", "Open"}, {"url", n.executionLink}}})}};
  const ordered_json message = {
      {"type", "message"},
      {"attachments",
       ordered_json::array({{{"contentType", "application/vnd.microsoft.card.adaptive"}, {"content", content}}})}};
  PostToWebhook(s, ctx, n, message, false);
}

}  // namespace quarvel::service
