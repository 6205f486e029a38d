/*
 * Creates, changes, deletes and reads webhook definitions. A create or update first checks and
 * normalises the request, then reads the task and checks the writer inside the transaction that
 * also writes the row. Reading one webhook goes through the same lookup of row and task, while the
 * reports leave the user restriction to the store query and add the public URL here. Secrets are
 * encrypted before they reach a row and decrypted only in the lookup by URL id.
 */
#include "internal/service/webhook.h"

#include <exception>

#include "internal/service/bundle.h"
#include "internal/service/global.h"
#include "internal/service/secret.h"
#include "internal/service/limits.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/write_caller.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/store/webhook.h"
#include "internal/tool/jmespath.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// A kind with a shared secret, and where its section is in a request.
struct ForgeKind {
  model::WebhookType type;
  // A pointer to the member, so that one piece of code can read whichever section belongs to the
  // type; the four sections share one C++ type.
  std::optional<model::GithubWebhookEdit> model::WebhookEdit::*section;
  const Sentinel& missing;
};

// A webhook type without an entry here is handled like GENERIC: no section is required and no
// secret is asked for or stored.
const ForgeKind kForgeKinds[] = {
    {model::WebhookType::Github, &model::WebhookEdit::githubWebhook, ErrMissingGithubWebhookDetails},
    {model::WebhookType::Gitlab, &model::WebhookEdit::gitlabWebhook, ErrMissingGitlabWebhookDetails},
    {model::WebhookType::Gitea, &model::WebhookEdit::giteaWebhook, ErrMissingGiteaWebhookDetails},
    {model::WebhookType::Forgejo, &model::WebhookEdit::forgejoWebhook, ErrMissingForgejoWebhookDetails},
};

// The forge kind of the type, null for GENERIC.
const ForgeKind* FindForgeKind(model::WebhookType type) {
  for (const ForgeKind& kind : kForgeKinds)
    if (type == kind.type) return &kind;
  return nullptr;
}

// The checks of create and update, before any transaction; normalises the condition. Gives the
// secret the request sets, if any.
std::optional<std::string> CheckWebhook(model::WebhookEdit& edit, bool creation) {
  if (edit.name.empty()) throw Error(ErrWebhookNameEmpty);
  CheckNameSize("name", edit.name);
  // Measured before trimming, so blanks around the condition count towards the limit.
  CheckTextSize("executionCondition", edit.executionCondition);
  if (edit.executionCondition) {
    // A view into the text of the edit, hence the copy made before that text is replaced. A
    // condition of blanks only becomes an absent one, and " a " is stored as "a".
    const std::string_view condition = tool::TrimSpace(*edit.executionCondition);
    if (condition.empty()) edit.executionCondition.reset();
    else if (!tool::jmespath::IsValid(condition)) throw Error(ErrExecutionConditionInvalid);
    else edit.executionCondition = std::string(condition);
  }
  const ForgeKind* kind = FindForgeKind(edit.webhookType);
  // Sections sent along with a type that has no shared secret are not looked at.
  if (kind == nullptr) return std::nullopt;
  // For GITLAB this reads edit.gitlabWebhook.
  const std::optional<model::GithubWebhookEdit>& section = edit.*(kind->section);
  if (!section) throw Error(kind->missing);
  // An update may leave the secret out at this point: whether one is already stored is known only
  // after the row has been read.
  if (creation && !section->secret) throw Error(ErrUndefinedWebhookSecret);
  CheckTextSize("secret", section->secret);
  return section->secret;
}

// Who may write a webhook of the task: its project's MANAGER, and an administrator when the task
// runs on the server itself, since an anonymous call of the webhook then runs a command there.
void CheckWebhookWriter(Service& s, store::Tx& tx, const entity::TaskEntity& task, const std::optional<model::UserId>& userId) {
  // Project and task type both come from the stored task, not from the request.
  WriteCaller caller(s, tx, userId);
  caller.Require(store::CheckAtLeastProjectManager, task.ProjectId);
  caller.RequireAdminFor(task.TaskType);
}

// The webhook row with the manager check on its task's project when a user is given; a write
// also checks the writer rule of the task's kind.
entity::WebhookEntity ReadManagedWebhook(Service& s, const tool::Context& ctx, store::Tx& tx, const model::WebhookId& webhookId,
                                         const std::optional<model::UserId>& userId, bool write) {
  // A webhook names only its task, so the project to check has to be found through the task. Both
  // are read in the caller's transaction, the one a following write uses.
  entity::WebhookEntity row = store::ReadWebhookEntity(s.store, ctx, &tx, webhookId);
  const entity::TaskEntity task = store::ReadTaskEntity(s.store, ctx, &tx, row.TaskId);
  // A write without a user id still goes through the writer check, which receives the empty id; a
  // read without one checks nothing.
  if (write) CheckWebhookWriter(s, tx, task, userId);
  else if (userId) store::CheckAtLeastProjectManager(s.store, &tx, *userId, task.ProjectId);
  return row;
}

// The parts are joined as they are: an external URL ending in a slash would give two slashes
// before "wh".
std::string WebhookUrl(const std::string& externalUrl, const model::WebhookUrlId& urlId) {
  return externalUrl + "/wh/" + urlId;
}

// The report of a row, with the URL that calls the webhook.
model::WebhookReport WebhookReportOf(const entity::WebhookReportEntity& row, const std::string& externalUrl) {
  model::WebhookReport report = row.Fill();
  report.webhookUrl = WebhookUrl(externalUrl, row.WebhookUrlId);
  return report;
}

}  // namespace

model::Webhook CreateWebhook(Service& s, model::WebhookNew webhook, const model::UserId& userId) {
  tool::TimeTrack track("CreateWebhook", s.log);
  // Changes the request in place, so that LoadEdit further down takes the trimmed condition.
  const std::optional<std::string> secret = CheckWebhook(webhook, true);

  const auto tx = s.store.BeginTxn();
  entity::TaskEntity task;
  try {
    task = store::ReadTaskEntity(s.store, tool::Context::Background(), tx.get(), webhook.taskId);
  } catch (const Error& e) {
    // The missing item is the task named by the request, so the error says that instead of a bare
    // "not found"; other errors pass unchanged.
    if (Is(e, ErrItemNotFound)) throw Error(ErrUnknownTaskId);
    throw;
  }
  CheckWebhookWriter(s, *tx, task, userId);

  entity::WebhookEntity row;
  row.WebhookId = tool::CreateUlid();
  // Unrelated to WebhookId: that one names the row in the management calls, this one goes into the
  // public URL.
  row.WebhookUrlId = entity::CreateWebhookUrlId();
  // One reading of the clock for both, so a new webhook has equal times.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.TaskId = webhook.taskId;
  row.UserId = userId;
  row.LoadEdit(webhook);
  if (secret) row.EncryptedWebhookSecret = EncryptSecretOrWarn(s, *secret, "Unable to encrypt github secret");
  store::CreateWebhookEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Webhook UpdateWebhook(Service& s, const model::WebhookId& webhookId, model::WebhookEdit edit,
                             const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("UpdateWebhook", s.log);
  // The secret may still be absent here. Turning a GENERIC webhook that has no stored secret into
  // GITHUB without giving one passes this check and is refused below, once the row is known.
  const std::optional<std::string> secret = CheckWebhook(edit, false);

  const auto tx = s.store.BeginTxn();
  entity::WebhookEntity row = ReadManagedWebhook(s, tool::Context::Background(), *tx, webhookId, userId, true);
  // A forge kind keeps the stored secret when none is given; one that has none needs it.
  if (FindForgeKind(edit.webhookType) != nullptr && !secret && !row.EncryptedWebhookSecret)
    throw Error(ErrUndefinedWebhookSecret);
  row.LoadEdit(edit);
  // Without a new secret the field is not assigned here, so the one read with the row can be
  // written back.
  if (secret) row.EncryptedWebhookSecret = EncryptSecretOrWarn(s, *secret, "Unable to encrypt github secret");
  row.UpdateTs = tool::NowNs();
  store::UpdateWebhookEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Webhook DeleteWebhook(Service& s, const model::WebhookId& webhookId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeleteWebhook", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::WebhookEntity row = ReadManagedWebhook(s, tool::Context::Background(), *tx, webhookId, userId, true);
  store::DeleteWebhookEntity(s.store, tx.get(), webhookId);
  tx->Commit();
  // Filled from the copy read before the deletion.
  return row.Fill();
}

model::Webhook ReadWebhook(Service& s, const tool::Context& ctx, const model::WebhookId& webhookId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadWebhook", s.log);
  const auto tx = s.store.BeginRoTxn();
  // Being manager is enough to read, even when writing the webhook would take an administrator.
  return ReadManagedWebhook(s, ctx, *tx, webhookId, userId, false).Fill();
}

model::WebhookReport ReadWebhookReport(Service& s, const tool::Context& ctx, const model::WebhookId& webhookId,
                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadWebhookReport", s.log);
  model::WebhookFilter filter;
  filter.webhookId = webhookId;
  // Uses the query of the list, narrowed to one id. The user restriction is part of it, so a
  // webhook the user may not manage gives no row, just as an unknown id does.
  const auto rows = store::ReadWebhookReportEntities(s.store, ctx, nullptr, filter, userId);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return WebhookReportOf(rows.front(), ReadGlobalReport(s)->externalUrl);
}

model::WebhookReportBundle ReadWebhookReportBundle(Service& s, const tool::Context& ctx, const model::WebhookFilter& filter,
                                                   const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadWebhookReportBundle", s.log);
  // Read once, so that all URLs of one bundle start with the same base.
  const std::string externalUrl = ReadGlobalReport(s)->externalUrl;
  // Rows and total are read in the same transaction, so that they belong together.
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadWebhookReportEntities(s.store, ctx, tx.get(), filter, userId);
  // The count is passed as a function, which leaves it to MakeBundle whether to run that query.
  return MakeBundle<model::WebhookReportBundle>(
      filter, rows, [&](const entity::WebhookReportEntity& row) { return WebhookReportOf(row, externalUrl); },
      [&] { return store::ReadWebhookReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::WebhookWithSecret ReadWebhookWithSecretFromWebhookUrlId(Service& s, const tool::Context& ctx, const model::WebhookUrlId& webhookUrlId) {
  tool::TimeTrack track("ReadWebhookWithSecretFromWebhookUrlId", s.log);
  const entity::WebhookEntity row = store::ReadWebhookEntityFromWebhookUrlId(s.store, ctx, nullptr, webhookUrlId);
  try {
    return row.FillWithSecret([&s](const entity::EncryptedSecret& stored) { return DecryptSecret(s, stored); });
  } catch (const std::exception& e) {
    // The log names the row by its WebhookId; the URL id, which is enough to call the webhook,
    // stays out of it. The error is then rethrown, so the caller cannot carry on as if the webhook
    // had no secret.
    s.log.Warn("Unable to read webhook secret", {{"webhook_id", row.WebhookId}, {"error", e}});
    throw;
  }
}

}  // namespace quarvel::service
