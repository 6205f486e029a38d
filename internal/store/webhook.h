#pragma once
// The table `webhook`: the list with its count, the reads by id and by public URL id, and the
// single-row writes.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/webhooks.h"
#include "internal/store/entity/webhook.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// Ordered by name. With a user id, only webhooks of tasks in projects that this user manages.
std::vector<entity::WebhookReportEntity> ReadWebhookReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                   const model::WebhookFilter& filter,
                                                                   const std::optional<model::UserId>& userId);
std::int64_t ReadWebhookReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookFilter& filter,
                                          const std::optional<model::UserId>& userId);
entity::WebhookEntity ReadWebhookEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookId& webhookId);
// The webhook of an inbound call; the URL id must match exactly (letter case included).
entity::WebhookEntity ReadWebhookEntityFromWebhookUrlId(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookUrlId& webhookUrlId);
void CreateWebhookEntity(Store& s, Tx* tx, const entity::WebhookEntity& e);
// Name, enabled flag, condition, kind, encrypted secret (NULL included) and update time.
void UpdateWebhookEntity(Store& s, Tx* tx, const entity::WebhookEntity& e);
void DeleteWebhookEntity(Store& s, Tx* tx, const model::WebhookId& webhookId);

}  // namespace quarvel::store
