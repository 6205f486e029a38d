/*
 * Reads and writes webhook rows by building SQL text with named parameters and running it through
 * the store. The list and its count share one builder for joins and conditions, so they agree on
 * which rows match. The two single-row reads share another and differ in the key column. Each
 * function passes on the caller's transaction pointer to the store's Read or Write.
 */
#include "internal/store/webhook.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// The joins and conditions refer to the aliases w, t and peu, so the calling statement must name
// the table w. Each condition starts with AND and ends with a space, because the pieces are simply
// strung together after the WHERE that Selection supplies.
Selection Select(const model::WebhookFilter& filter, const std::optional<model::UserId>& userId) {
  Selection sel;
  if (userId) {
    // The inner joins act as the access filter: a webhook drops out unless its task's project has
    // a MANAGER row for this user.
    sel.joins =
        "INNER JOIN task t ON t.task_id = w.task_id "
        "INNER JOIN project_effective_user peu ON peu.project_id = t.project_id AND peu.user_id = :user_id "
        "AND peu.project_role = 'MANAGER' ";
    sel.params.Set("user_id", *userId);
  }
  if (filter.taskId) {
    sel.where += "AND w.task_id = :task_id ";
    sel.params.Set("task_id", *filter.taskId);
  }
  if (filter.webhookId) {
    sel.where += "AND w.webhook_id = :webhook_id ";
    sel.params.Set("webhook_id", *filter.webhookId);
  }
  return sel;
}

// The row whose key column (named in sql's condition as :key) equals key.
std::string SelectWhere(const char* keyColumn) {
  // The column name becomes part of the SQL text, so it must be a constant from the code; the key
  // value is bound as a parameter.
  return "SELECT " + ColumnList<entity::WebhookEntity>("") + " FROM webhook WHERE " + keyColumn + " = :key";
}

entity::WebhookEntity ReadOne(Store& s, const tool::Context& ctx, Tx* tx, const std::string& sql, const std::string& key) {
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::WebhookEntity>(t, sql, {{"key", key}}, ctx); });
}

}  // namespace

std::vector<entity::WebhookReportEntity> ReadWebhookReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                   const model::WebhookFilter& filter,
                                                                   const std::optional<model::UserId>& userId) {
  static const std::string select = "SELECT " + ColumnList<entity::WebhookReportEntity>("w") + " FROM webhook w ";
  Selection sel = Select(filter, userId);
  // Paging receives sel.params, so it has to run before these parameters are handed to the query.
  const std::string sql = select + sel.joins + sel.where + "ORDER BY w.name " + s.Paging(filter.limit, filter.offset, sel.params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::WebhookReportEntity>(t, sql, sel.params, ctx); });
}

std::int64_t ReadWebhookReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookFilter& filter,
                                          const std::optional<model::UserId>& userId) {
  const Selection sel = Select(filter, userId);
  // Limit and offset are left out, so the count covers all pages.
  const std::string sql = "SELECT count(*) FROM webhook w " + sel.joins + sel.where;
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, sel.params, "Unable to retrieve webhook count", ctx); });
}

entity::WebhookEntity ReadWebhookEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookId& webhookId) {
  static const std::string sql = SelectWhere("webhook_id");
  return ReadOne(s, ctx, tx, sql, webhookId);
}

entity::WebhookEntity ReadWebhookEntityFromWebhookUrlId(Store& s, const tool::Context& ctx, Tx* tx, const model::WebhookUrlId& webhookUrlId) {
  static const std::string sql = SelectWhere("webhook_url_id");
  return ReadOne(s, ctx, tx, sql, webhookUrlId);
}

void CreateWebhookEntity(Store& s, Tx* tx, const entity::WebhookEntity& e) {
  static const std::string sql = InsertStatement<entity::WebhookEntity>("webhook");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateWebhookEntity(Store& s, Tx* tx, const entity::WebhookEntity& e) {
  // The listed columns keep their stored values, whatever the entity holds.
  static const std::string sql =
      UpdateStatement<entity::WebhookEntity>("webhook", "webhook_id", {"webhook_url_id", "creation_ts", "task_id", "user_id"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteWebhookEntity(Store& s, Tx* tx, const model::WebhookId& webhookId) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM webhook WHERE webhook_id = :webhook_id", {{"webhook_id", webhookId}}); });
}

}  // namespace quarvel::store
