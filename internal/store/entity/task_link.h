#pragma once
// Row records of the lists that a task owns besides its parameters: its stored set filters, its
// notifier links, the items of an SQL report and the child links of a workflow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

// Relation types of stored set-filter rows.
inline constexpr std::string_view RelationTypeInclude = "I";
inline constexpr std::string_view RelationTypeExclude = "E";

struct TaskNodeFilterNodeNameEntity {
  model::TaskId TaskId;
  std::string NodeName;
  std::string RelationType;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("node_name", e.NodeName);
    v("relation_type", e.RelationType);
  }
};

struct TaskNodeFilterTagNameEntity {
  model::TaskId TaskId;
  std::string TagName;
  std::string RelationType;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("tag_name", e.TagName);
    v("relation_type", e.RelationType);
  }
};

struct TaskDatabaseFilterDatabaseNameEntity {
  model::TaskId TaskId;
  std::string DatabaseName;
  std::string RelationType;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("database_name", e.DatabaseName);
    v("relation_type", e.RelationType);
  }
};

struct TaskDatabaseFilterTagNameEntity {
  model::TaskId TaskId;
  std::string TagName;
  std::string RelationType;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("tag_name", e.TagName);
    v("relation_type", e.RelationType);
  }
};

// The rows of one table of a stored set filter: each included entry with 'I', then each
// excluded one with 'E', in list order.
template <class E>
std::vector<E> LoadSetFilterRows(const model::TaskId& taskId, const std::vector<std::string>& included,
                                 const std::vector<std::string>& excluded) {
  std::vector<E> rows;
  rows.reserve(included.size() + excluded.size());
  for (const auto& entry : included) rows.push_back(E{taskId, entry, std::string(RelationTypeInclude)});
  for (const auto& entry : excluded) rows.push_back(E{taskId, entry, std::string(RelationTypeExclude)});
  return rows;
}

// Appends the rows' entries to the included or the excluded list, in row order.
template <class E>
void FillSetFilterRows(const std::vector<E>& rows, std::vector<std::string>& included, std::vector<std::string>& excluded) {
  for (const auto& [taskId, entry, relationType] : rows) {
    if (relationType == RelationTypeInclude) included.push_back(entry);
    else if (relationType == RelationTypeExclude) excluded.push_back(entry);
  }
}

struct TaskNotifierEntity {
  model::TaskId TaskId;
  model::NotifierId NotifierId;
  bool NotifyAtStartupFg = false;
  bool NotifyAtEndFg = false;
  bool NotifyOnFailureFg = false;
  bool NotifyDifferentEndFg = false;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("notifier_id", e.NotifierId);
    v("notify_at_startup_fg", e.NotifyAtStartupFg);
    v("notify_at_end_fg", e.NotifyAtEndFg);
    v("notify_on_failure_fg", e.NotifyOnFailureFg);
    v("notify_different_end_fg", e.NotifyDifferentEndFg);
  }

  void Load(const model::TaskNotifier& flags);
  model::TaskNotifier Fill() const;
};

using TaskNotifierEntityList = std::vector<TaskNotifierEntity>;

// Sets the task's notifier map to one entry per row.
void Fill(const TaskNotifierEntityList& list, model::Task& task);

struct TaskSqlReportItemEntity {
  model::TaskId TaskId;
  std::int64_t OrderId = 0;
  std::optional<std::string> Title;
  std::optional<std::string> SqlQuery;
  std::optional<std::string> DatabaseName;
  std::optional<std::int64_t> BaseWidth;
  std::optional<std::int64_t> Height;
  std::optional<model::ChartType> ChartType;
  std::optional<std::int64_t> ColumnNumberSecondAxisStart;
  std::optional<bool> FirstAxisBeginAtZeroFg;
  std::optional<bool> SecondAxisBeginAtZeroFg;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("order_id", e.OrderId);
    v("title", e.Title);
    v("sql_query", e.SqlQuery);
    v("database_name", e.DatabaseName);
    v("base_width", e.BaseWidth);
    v("height", e.Height);
    v("chart_type", e.ChartType);
    v("column_number_second_axis_start", e.ColumnNumberSecondAxisStart);
    v("first_axis_begin_at_zero_fg", e.FirstAxisBeginAtZeroFg);
    v("second_axis_begin_at_zero_fg", e.SecondAxisBeginAtZeroFg);
  }

  // Writes the item's chart; an item without chart leaves every column but the key NULL.
  // task_id and order_id are the caller's.
  void Load(const model::SqlReportTaskItem& item);
  // An item with a chart only when chart_type is set.
  model::SqlReportTaskItem Fill() const;
};

using TaskSqlReportItemEntityList = std::vector<TaskSqlReportItemEntity>;

// Replaces the items of the task's SQL report section, when it has one.
void Fill(const TaskSqlReportItemEntityList& list, model::Task& task);

// Checks and converts one value given to a parameter, by the parameter's type, into out's value
// field. Throws "Value format is incorrect for parameter type" for a value of another form, and
// the type's own error for a text too long, a selector value that is no option, an integer out of
// range.
void SetParameterValue(const model::Parameter& p, const model::JsonValue& value, ExecutionParameterEntity& out);

struct TaskWorkflowChildTaskEntity {
  model::TaskId TaskId;
  std::int64_t OrderId = 0;
  model::TaskId ChildTaskId;
  entity::ExecutionParameterEntityList ExecutionParameterEntityList;
  bool Disabled = false;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("order_id", e.OrderId);
    v("child_task_id", e.ChildTaskId);
    v("execution_parameters", e.ExecutionParameterEntityList);
    v("disabled", e.Disabled);
  }

  // Checks and converts the link's values against the child task's parameters, in the child's
  // parameter order; keys that name no parameter are dropped. Throws the parameter value errors.
  // task_id and order_id are the caller's.
  void Load(const model::WorkflowTaskChildTask& child, const std::vector<model::Parameter>& childParameters);
  model::WorkflowTaskChildTask Fill() const;
};

using TaskWorkflowChildTaskEntityList = std::vector<TaskWorkflowChildTaskEntity>;

// Replaces the children of the task's workflow section, when it has one.
void Fill(const TaskWorkflowChildTaskEntityList& list, model::Task& task);

}  // namespace quarvel::entity
