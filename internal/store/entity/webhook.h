#pragma once
// Row records of `webhook`: the full row (the forge secret still encrypted) and the list row.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/webhooks.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/entity/secret_functions.h"

namespace quarvel::entity {

struct WebhookEntity {
  model::WebhookId WebhookId;
  model::WebhookUrlId WebhookUrlId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::TaskId TaskId;
  std::string Name;
  bool EnabledFg = false;
  std::optional<std::string> UserId;
  std::optional<std::string> ExecutionCondition;
  model::WebhookType WebhookType;
  std::optional<EncryptedSecret> EncryptedWebhookSecret;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("webhook_id", e.WebhookId);
    v("webhook_url_id", e.WebhookUrlId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("task_id", e.TaskId);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("user_id", e.UserId);
    v("execution_condition", e.ExecutionCondition);
    v("webhook_type", e.WebhookType);
    v("encrypted_webhook_secret", e.EncryptedWebhookSecret);
  }

  // The read record: an empty section for a forge kind; neither the URL id nor the secret.
  model::Webhook Fill() const;
  // The same with the forge secret in clear (a NULL column decrypts as the empty text). GENERIC
  // webhooks have no section and never call decrypt. Throws decrypt's error.
  model::WebhookWithSecret FillWithSecret(const DecryptFunc& decrypt) const;
  // Name, enabled flag, condition and kind; the secret is the caller's to set.
  void LoadEdit(const std::optional<model::WebhookEdit>& edit);
};

struct WebhookReportEntity {
  model::WebhookId WebhookId;
  model::WebhookUrlId WebhookUrlId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::TaskId TaskId;
  std::string Name;
  bool EnabledFg = false;
  model::WebhookType WebhookType;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("webhook_id", e.WebhookId);
    v("webhook_url_id", e.WebhookUrlId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("task_id", e.TaskId);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("webhook_type", e.WebhookType);
  }

  // webhookUrl is the caller's to set, from the external URL and WebhookUrlId.
  model::WebhookReport Fill() const;
};

// A new public URL id: 60 characters drawn uniformly from the 62 ASCII letters and digits by the
// operating system's secure random source.
model::WebhookUrlId CreateWebhookUrlId();

}  // namespace quarvel::entity
