/*
 * Holds the stored form of a node source and the wider form used for listing, each with a Columns
 * template that presents its fields to a visitor under their column names. The stored form is
 * loaded from requests and read back through Fill; the list form is only read.
 */
#pragma once
// Rows of the node_source table and of the node source list.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/nodes.h"

namespace quarvel::entity {

// Id, timestamps and last-sync fields are untouched by both Load methods, so they have to be set
// elsewhere.
struct NodeSourceEntity {
  model::NodeSourceId NodeSourceId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::NodeSourceType NodeSourceType;
  std::string Name;
  // The optional fields from here to the cron expression are all replaced by an edit. An edit that
  // carries a urlPath but no filePath therefore ends with FilePath empty, whatever it held before.
  std::optional<std::string> CredentialId;
  std::optional<std::string> FilePath;
  std::optional<std::string> UrlPath;
  std::optional<bool> ScheduledSyncFg;
  std::optional<std::string> CronExpression;
  // Both last-sync fields may be empty, and they are visited by Columns although Fill passes them
  // over; a record that is stored whole would carry whatever they hold.
  std::optional<model::NodeSourceSyncStatus> LastSyncStatus;
  std::optional<std::int64_t> LastSyncTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_source_id", e.NodeSourceId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("node_source_type", e.NodeSourceType);
    v("name", e.Name);
    v("credential_id", e.CredentialId);
    v("file_path", e.FilePath);
    v("url_path", e.UrlPath);
    v("scheduled_sync_fg", e.ScheduledSyncFg);
    v("cron_expression", e.CronExpression);
    v("last_sync_status", e.LastSyncStatus);
    v("last_sync_ts", e.LastSyncTs);
  }

  // The last-sync columns are not part of the read record.
  model::NodeSource Fill() const;
  // Name, credential, paths and schedule, each NULL when absent; id, timestamps, type and the
  // last sync stay.
  void LoadEdit(const model::NodeSourceEdit* x);
  // LoadEdit, then the type.
  void LoadNew(const model::NodeSourceNew* x);
};

// List row that leaves out the file and URL paths and adds the credential's name, the number of
// nodes and the last synchronisation.
struct NodeSourceReportEntity {
  model::NodeSourceId NodeSourceId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::NodeSourceType NodeSourceType;
  std::string Name;
  std::optional<std::string> CredentialId;
  std::optional<bool> ScheduledSyncFg;
  std::optional<std::string> CronExpression;
  std::optional<std::string> CredentialName;
  // Not optional, so a source without nodes has to be reported as 0.
  std::int64_t NodeCount = 0;
  std::optional<model::NodeSourceSyncStatus> LastSyncStatus;
  std::optional<std::int64_t> LastSyncTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_source_id", e.NodeSourceId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("node_source_type", e.NodeSourceType);
    v("name", e.Name);
    v("credential_id", e.CredentialId);
    v("scheduled_sync_fg", e.ScheduledSyncFg);
    v("cron_expression", e.CronExpression);
    v("credential_name", e.CredentialName);
    v("node_count", e.NodeCount);
    v("last_sync_status", e.LastSyncStatus);
    v("last_sync_ts", e.LastSyncTs);
  }

  model::NodeSourceReport Fill() const;
};

}  // namespace quarvel::entity
