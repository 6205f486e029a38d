#pragma once
// Plain-SQL rows of other areas that the notifier and webhook tests point to: the workspace rows
// (users, projects, tasks, effective roles) and task-notifier links, with only their required columns.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/store/store.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::store::testrows {

inline void TaskNotifier(Tx& tx, const std::string& taskId, const std::string& notifierId) {
  tx.Exec("INSERT INTO task_notifier (task_id, notifier_id, notify_at_startup_fg, notify_at_end_fg, notify_on_failure_fg, "
          "notify_different_end_fg) VALUES (:t, :n, true, true, false, false)",
          {{"t", taskId}, {"n", notifierId}});
}

// Checks that a list read gives the expected ids in order and that its count read agrees.
template <class Case, class ListFn, class CountFn, class IdFn>
void ExpectListsAndCounts(const Case& cases, ListFn list, CountFn count, IdFn id) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids;
    for (const auto& row : list(c.filter, c.user)) ids.push_back(id(row));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(count(c.filter, c.user), c.count);
  }
}

// One stored secret of the rows that SecretRows writes, with its clear text.
struct StoredSecret {
  std::string table;
  std::string idColumn;
  std::string id;
  std::string column;
  std::string clear;
};

// A row for every secret column of every table that holds secrets (each secret stored through
// seal), plus a PASSWORD credential without key and passphrase and a forge webhook whose secret
// is the empty text. Gives the secrets written.
inline std::vector<StoredSecret> SecretRows(Tx& tx, const std::function<std::string(const std::string&)>& seal) {
  std::vector<StoredSecret> secrets;
  const auto secret = [&](const char* table, const char* idColumn, const char* id, const char* column, std::string clear = "") {
    if (clear.empty() && std::string(table) != "webhook") clear = std::string(column) + " of " + id;
    secrets.push_back({table, idColumn, id, column, clear});
    return seal(clear);
  };
  tx.Exec("INSERT INTO auth_provider (auth_provider_id, creation_ts, update_ts, name, enabled_fg, auth_provider_type, "
          "encrypted_oidc_auth_provider_client_secret) VALUES ('oidc', 1, 1, 'OIDC', true, 'OIDC', :s)",
          {{"s", secret("auth_provider", "auth_provider_id", "oidc", "encrypted_oidc_auth_provider_client_secret")}});
  tx.Exec("INSERT INTO credential (credential_id, creation_ts, update_ts, credential_type, name, encrypted_password) "
          "VALUES ('cred-pw', 1, 1, 'PASSWORD', 'pw', :s)",
          {{"s", secret("credential", "credential_id", "cred-pw", "encrypted_password")}});
  tx.Exec("INSERT INTO credential (credential_id, creation_ts, update_ts, credential_type, name, encrypted_private_key, "
          "encrypted_passphrase) VALUES ('cred-key', 1, 1, 'PRIVATE_PASSPHRASE', 'key', :k, :p)",
          {{"k", secret("credential", "credential_id", "cred-key", "encrypted_private_key")},
           {"p", secret("credential", "credential_id", "cred-key", "encrypted_passphrase")}});
  tx.Exec("INSERT INTO database (database_id, creation_ts, update_ts, database_type, name, ssh_tunnel_fg, "
          "encrypted_database_password) VALUES ('db', 1, 1, 'POSTGRESQL', 'db', false, :s)",
          {{"s", secret("database", "database_id", "db", "encrypted_database_password")}});
  Params project;
  std::string columns, values;
  for (const char* c : {"encrypted_github_integration_api_token", "encrypted_gitlab_integration_api_token",
                        "encrypted_jira_integration_api_token", "encrypted_linear_integration_api_token",
                        "encrypted_telegram_integration_api_token", "encrypted_youtrack_integration_api_token",
                        "encrypted_ntfy_integration_access_token"}) {
    columns += std::string(", ") + c;
    values += std::string(", :") + c;
    project.Set(c, secret("project", "project_id", "secrets", c));
  }
  tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description" + columns +
              ") VALUES ('secrets', 1, 1, 'secrets', ''" + values + ")",
          project);
  Task(tx, "secret-task", "secrets");
  tx.Exec("INSERT INTO webhook (webhook_id, webhook_url_id, creation_ts, update_ts, task_id, name, enabled_fg, webhook_type, "
          "encrypted_webhook_secret) VALUES ('hook', 'hook-url', 1, 1, 'secret-task', 'hook', true, 'GITHUB', :s)",
          {{"s", secret("webhook", "webhook_id", "hook", "encrypted_webhook_secret")}});
  tx.Exec("INSERT INTO notifier (notifier_id, creation_ts, update_ts, project_id, name, enabled_fg, notifier_type, "
          "encrypted_webhook_notifier_url) VALUES ('slack', 1, 1, 'secrets', 'slack', true, 'SLACK', :s)",
          {{"s", secret("notifier", "notifier_id", "slack", "encrypted_webhook_notifier_url")}});
  tx.Exec("INSERT INTO notifier (notifier_id, creation_ts, update_ts, project_id, name, enabled_fg, notifier_type, "
          "encrypted_email_notifier_smtp_password) VALUES ('mail', 1, 1, 'secrets', 'mail', true, 'EMAIL', :s)",
          {{"s", secret("notifier", "notifier_id", "mail", "encrypted_email_notifier_smtp_password")}});
  tx.Exec("INSERT INTO calendar (calendar_id, creation_ts, update_ts, calendar_type, name, encrypted_url_path) "
          "VALUES ('cal', 1, 1, 'URL', 'cal', :s)",
          {{"s", secret("calendar", "calendar_id", "cal", "encrypted_url_path")}});
  return secrets;
}

// The stored text of one secret, or none when the column is NULL.
inline std::optional<std::string> StoredText(Tx& tx, const StoredSecret& secret) {
  std::optional<std::string> value;
  tx.Query("SELECT " + secret.column + " FROM " + secret.table + " WHERE " + secret.idColumn + " = :id", {{"id", secret.id}},
           [&](const Row& row) {
             if (!row.IsNull(0)) value = row.Text(0);
           });
  return value;
}

inline std::int64_t CountRows(Tx& tx, const std::string& sql, const Params& params = {}) {
  std::int64_t n = -1;
  tx.Query(sql, params, [&](const Row& row) { n = row.Int(0); });
  return n;
}

}  // namespace quarvel::store::testrows
