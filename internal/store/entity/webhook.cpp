/*
 * Turns webhook rows into model records, applies edits to them and draws new public URL ids. Fill
 * and FillWithSecret both start with CopyCommon, then use ForgeSection to pick the one section
 * that matches the kind; only FillWithSecret puts a decrypted secret into it.
 */
#include "internal/store/entity/webhook.h"

#include "internal/tool/tool.h"

namespace quarvel::entity {
namespace {

// The forge section of a kind, or null for GENERIC and unknown kinds.
template <class W, class Section>
std::optional<Section>* ForgeSection(W& w, model::WebhookType type) {
  // The pointer leads into w and is valid only as long as w is. Section cannot be deduced from the
  // arguments, so callers name it, and the four members must share that type.
  if (type == model::WebhookType::Github) return &w.githubWebhook;
  if (type == model::WebhookType::Gitlab) return &w.gitlabWebhook;
  if (type == model::WebhookType::Gitea) return &w.giteaWebhook;
  if (type == model::WebhookType::Forgejo) return &w.forgejoWebhook;
  return nullptr;
}

// The fields that the read record and the record with secret share.
template <class W>
void CopyCommon(const WebhookEntity& e, W& w) {
  w.webhookId = e.WebhookId;
  w.creationTs = e.CreationTs;
  w.updateTs = e.UpdateTs;
  w.taskId = e.TaskId;
  w.name = e.Name;
  w.enabledFg = e.EnabledFg;
  w.userId = e.UserId;
  w.executionCondition = e.ExecutionCondition;
  w.webhookType = e.WebhookType;
}

}  // namespace

model::Webhook WebhookEntity::Fill() const {
  model::Webhook w;
  CopyCommon(*this, w);
  // Creating the section, even empty, is what marks the forge kind in the record.
  if (auto* section = ForgeSection<model::Webhook, model::GithubWebhook>(w, WebhookType)) section->emplace();
  return w;
}

model::WebhookWithSecret WebhookEntity::FillWithSecret(const DecryptFunc& decrypt) const {
  model::WebhookWithSecret w;
  CopyCommon(*this, w);
  if (auto* section = ForgeSection<model::WebhookWithSecret, model::GithubWebhookWithSecret>(w, WebhookType))
    section->emplace().secret = decrypt(EncryptedWebhookSecret.value_or(""));
  return w;
}

void WebhookEntity::LoadEdit(const std::optional<model::WebhookEdit>& edit) {
  if (!edit) return;
  Name = edit->name;
  EnabledFg = edit->enabledFg;
  ExecutionCondition = edit->executionCondition;
  // A change of kind leaves EncryptedWebhookSecret as it was.
  WebhookType = edit->webhookType;
}

model::WebhookReport WebhookReportEntity::Fill() const {
  model::WebhookReport r;
  r.webhookId = WebhookId;
  r.creationTs = CreationTs;
  r.updateTs = UpdateTs;
  r.taskId = TaskId;
  r.name = Name;
  r.enabledFg = EnabledFg;
  r.webhookType = WebhookType;
  return r;
}

model::WebhookUrlId CreateWebhookUrlId() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Bytes from 248 up are dropped, so that every character is equally likely (248 = 4 * 62).
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  constexpr std::size_t kLength = 60;
  model::WebhookUrlId id;
  id.reserve(kLength);
  // One draw is often not enough: of 60 bytes about 2 are dropped on average (60 * 8 / 256).
  while (id.size() < kLength) {
    for (const char c : tool::RandomBytes(kLength)) {
      // Where char is signed, byte 200 would become a huge unsigned number and be dropped, which
      // would skew the choice of characters.
      const unsigned b = static_cast<unsigned char>(c);
      // Byte 64 gives index 2, 'c'; byte 247 gives 61, '9'. The length test discards what a later
      // draw has left over.
      if (b < kLimit && id.size() < kLength) id += kAlphabet[b % kAlphabet.size()];
    }
  }
  return id;
}

}  // namespace quarvel::entity
