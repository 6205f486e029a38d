/*
 * Three shapes of sub-execution data, which share one convention: Columns pairs column names with
 * fields for a visitor, and Fill, where present, produces the API model. The list row inherits the
 * plain row and extends both steps, so a column added to the base reaches it too. The header
 * stands alone with a small subset of the columns and has no model of its own.
 */
#pragma once
// Row records of `sub_execution`: the row, the list row with the current node or database name,
// and the header that the executor needs to run one target.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/ids.h"

namespace quarvel::entity {

// Fill passes these fields on by position, so reordering the model or that list changes which
// value lands where.
struct SubExecutionEntity {
  model::ExecutionId ExecutionId;
  model::SubExecutionId SubExecutionId;
  std::optional<std::string> Title;
  std::optional<std::int64_t> BaseWidth;
  std::optional<std::int64_t> Height;
  std::int64_t OrderId = 0;
  std::optional<model::NodeId> NodeId;
  std::optional<model::DatabaseId> DatabaseId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::ExecutionStatus ExecutionStatus;
  // Optional fields keep an absent value apart from a real zero; Fill passes them on as they are.
  std::optional<std::int64_t> StartTs;
  std::optional<std::int64_t> EndTs;
  std::optional<std::string> EndReport;
  std::optional<std::int64_t> RetryCount;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("execution_id", e.ExecutionId);
    v("sub_execution_id", e.SubExecutionId);
    v("title", e.Title);
    v("base_width", e.BaseWidth);
    v("height", e.Height);
    v("order_id", e.OrderId);
    v("node_id", e.NodeId);
    v("database_id", e.DatabaseId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("execution_status", e.ExecutionStatus);
    v("start_ts", e.StartTs);
    v("end_ts", e.EndTs);
    v("end_report", e.EndReport);
    v("retry_count", e.RetryCount);
  }

  model::SubExecution Fill() const;
};

// Inheritance lets the base column list and base Fill be reused rather than repeated for the three
// extra values.
struct SubExecutionReportEntity : SubExecutionEntity {
  std::optional<std::string> NodeName;
  std::optional<model::NodeSourceId> NodeSourceId;
  std::optional<std::string> DatabaseName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    // This static Columns hides the base one, hence the explicit call. The visitor is passed as an
    // lvalue because it is needed again for the three columns below.
    SubExecutionEntity::Columns(e, v);
    v("node_name", e.NodeName);
    v("node_source_id", e.NodeSourceId);
    v("database_name", e.DatabaseName);
  }

  model::SubExecutionReport Fill() const;
};

// Deliberately separate from SubExecutionEntity: its Columns names four columns, so a visitor is
// not led through titles, reports or timestamps.
struct SubExecutionHeaderEntity {
  model::SubExecutionId SubExecutionId;
  std::int64_t OrderId = 0;
  std::optional<model::NodeId> NodeId;
  std::optional<model::DatabaseId> DatabaseId;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("sub_execution_id", e.SubExecutionId);
    v("order_id", e.OrderId);
    v("node_id", e.NodeId);
    v("database_id", e.DatabaseId);
  }
};

}  // namespace quarvel::entity
