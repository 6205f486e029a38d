#pragma once
// Inbound-webhook definitions: a named, secret URL that starts one task. The public URL id is
// 60 letters and digits from the secure random source, made once and never changed. A forge kind
// (GITHUB, GITLAB, GITEA, FORGEJO) carries a shared secret, stored encrypted and never read back;
// an update that omits it keeps the stored one. The execution condition is stored trimmed and
// must be a JMESPath expression.
//
// With a user id, every operation requires the user to be MANAGER of the task's project (the
// lists show only those webhooks), and creating, updating or deleting a webhook of a LOCAL_COMMAND
// or ANSIBLE_PLAYBOOK task requires an administrator ("Only admin user can perform this action"),
// as writing the task itself does: whoever calls the webhook runs the task. Without a user id
// (administrators, internal callers) nothing is checked. The creating user is always checked, and
// recorded as the webhook's creator.
#include <optional>

#include "apiV1/modelV1/webhooks.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

model::Webhook CreateWebhook(Service& s, model::WebhookNew webhook, const model::UserId& userId);
model::Webhook UpdateWebhook(Service& s, const model::WebhookId& webhookId, model::WebhookEdit edit,
                             const std::optional<model::UserId>& userId);
// Gives the webhook as it was; executions it started keep their record.
model::Webhook DeleteWebhook(Service& s, const model::WebhookId& webhookId, const std::optional<model::UserId>& userId);
model::Webhook ReadWebhook(Service& s, const tool::Context& ctx, const model::WebhookId& webhookId, const std::optional<model::UserId>& userId);
// "Unable to find the item" also for a webhook the user may not manage.
model::WebhookReport ReadWebhookReport(Service& s, const tool::Context& ctx, const model::WebhookId& webhookId,
                                       const std::optional<model::UserId>& userId);
// Ordered by name; webhookUrl is "<external URL>/wh/<URL id>".
model::WebhookReportBundle ReadWebhookReportBundle(Service& s, const tool::Context& ctx, const model::WebhookFilter& filter,
                                                   const std::optional<model::UserId>& userId);
// The webhook server's lookup, with the forge secret in clear; "Unable to find the item" for an
// unknown URL id.
model::WebhookWithSecret ReadWebhookWithSecretFromWebhookUrlId(Service& s, const tool::Context& ctx, const model::WebhookUrlId& webhookUrlId);

}  // namespace quarvel::service
