// SQL_REPORT: every item's query on its database, with the run's parameters and constants bound by
// name, its result stored as the item's chart data file ("<sub-execution id>.json"). All databases
// and all items of a database run at once; the items of one database share its connection handle,
// which opens a connection per query running at the same time.
//
// A column's format comes from its name's suffix (_c_hour, _c_day, _c_iweek, _c_week, _c_month,
// case-sensitive, cut from the name); its type from the first value that is not NULL (INT64,
// BOOL, FLOAT64, TIME as RFC 3339 text, STRING; byte strings are written as base64 and leave it
// UNDEFINED). An error or a cancellation in the middle of the rows ends the item FAILED (ABORTED)
// with the rows read until then in its file, never DONE with a part of the result.
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/execution_log.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/sql_database.h"
#include "internal/service/sub_execution.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using model::ExecutionStatus;

struct Suffix {
  std::string_view text;
  std::string_view format;
};
// In the order they are tried: "_c_iweek" before "_c_week".
constexpr Suffix kSuffixes[] = {
    {"_c_hour", "HOUR"}, {"_c_day", "DAY"}, {"_c_iweek", "IWEEK"}, {"_c_week", "WEEK"}, {"_c_month", "MONTH"}};

// Fills the chart data from the result.
class ChartReader final : public sqlConnector::RowReader {
 public:
  ChartReader(model::SubExecutionChartData& chart, const std::optional<std::int64_t>& secondAxisStart)
      : chart_(chart), secondAxisStart_(secondAxisStart) {}

  void Columns(std::vector<std::string> names) override {
    auto& columns = chart_.columns.emplace();
    for (std::size_t i = 0; i < names.size(); ++i) {
      model::ChartDataColumn column{names[i], "UNDEFINED", "UNDEFINED", false, std::nullopt};
      for (const Suffix& suffix : kSuffixes) {
        if (!column.name.ends_with(suffix.text)) continue;
        column.format = std::string(suffix.format);
        column.name.resize(column.name.size() - suffix.text.size());
        break;
      }
      column.secondAxis = secondAxisStart_ && static_cast<std::int64_t>(i) >= *secondAxisStart_ - 1;
      columns.push_back(std::move(column));
    }
  }

  void Row(std::vector<sqlConnector::Value> values) override {
    auto& columns = *chart_.columns;
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      auto& column = columns[i];
      model::JsonValue value;
      const std::string_view type = Converted(values[i], value);
      if (column.type == "UNDEFINED" && !type.empty()) column.type = std::string(type);
      if (!column.values) column.values.emplace();
      column.values->push_back(std::move(value));
    }
    ++chart_.rowCount;
  }

 private:
  // Sets `out` to the JSON value of `value`; gives the column type it decides (empty: none).
  static std::string_view Converted(sqlConnector::Value& value, model::JsonValue& out) {
    if (auto* n = std::get_if<std::int64_t>(&value)) {
      out = *n;
      return "INT64";
    }
    if (auto* b = std::get_if<bool>(&value)) {
      out = *b;
      return "BOOL";
    }
    if (auto* d = std::get_if<double>(&value)) {
      out = *d;
      return "FLOAT64";
    }
    if (auto* t = std::get_if<sqlConnector::TimeValue>(&value)) {
      out = std::move(t->text);
      return "TIME";
    }
    if (auto* s = std::get_if<std::string>(&value)) {
      out = std::move(*s);
      return "STRING";
    }
    if (auto* bytes = std::get_if<sqlConnector::Bytes>(&value)) out = tool::Base64Encode(bytes->data);
    return "";
  }

  model::SubExecutionChartData& chart_;
  const std::optional<std::int64_t>& secondAxisStart_;
};

struct ReportRun {
  Service& s;
  const tool::Context& ctx;
  const ActiveExecution& active;
  const std::map<std::string, sqlConnector::Param> args;
  std::string folder;

  std::mutex flagLock;
  bool itemFailed = false;
  bool itemAborted = false;

  const model::SqlReportTaskItem& ItemOf(const entity::SubExecutionHeaderEntity& header) const {
    return active.task.sqlReportTask->items.at(static_cast<std::size_t>(header.OrderId));
  }

  // Ends the item: ABORTED for "Aborted", FAILED with the error's text for another error, else DONE.
  void End(const model::SubExecutionId& id, const std::optional<std::string>& error) {
    ExecutionStatus status = ExecutionStatus::Done;
    std::string report;
    if (error) {
      s.log.Debug(*error);
      status = *error == serviceerror::ErrAborted.Text() ? ExecutionStatus::Aborted : ExecutionStatus::Failed;
      if (status == ExecutionStatus::Failed) report = *error;
    }
    {
      std::lock_guard lock(flagLock);
      if (status == ExecutionStatus::Aborted) itemAborted = true;
      if (status == ExecutionStatus::Failed) itemFailed = true;
    }
    try {
      EndSubExecution(s, active.executionId, id, status, report);
    } catch (const std::exception&) {
      // The run's end settles what could not be stored here.
    }
  }

  // The error of the item's query, or none.
  std::optional<std::string> Query(GenericDatabase& db, const model::Chart& chart, model::SubExecutionChartData& data) {
    if (tool::TrimSpace(chart.sqlQuery).empty()) return "Can't execute empty query";
    try {
      const sqlConnector::NamedQuery query = sqlConnector::ParseNamedQuery(chart.sqlQuery);
      ChartReader reader(data, chart.columnNumberSecondAxisStart);
      db.Handle().Query(db.Ctx(), query, sqlConnector::BindNamedQuery(query, args), reader);
    } catch (const std::exception& e) {
      if (ctx.Done()) return std::string(serviceerror::ErrAborted.Text());
      return std::string(e.what());
    }
    return std::nullopt;
  }

  void Item(const entity::SubExecutionHeaderEntity& header, GenericDatabase* db, const std::optional<std::string>& dbError) {
    if (dbError) return End(header.SubExecutionId, dbError);
    try {
      StartSubExecution(s, active.executionId, header.SubExecutionId);
    } catch (const std::exception& e) {
      return End(header.SubExecutionId, std::string(e.what()));
    }
    const model::Chart chart = ItemOf(header).chart.value_or(model::Chart{});
    model::SubExecutionChartData data{chart.chartType, std::nullopt, 0, chart.firstAxisBeginAtZeroFg,
                                      chart.secondAxisBeginAtZeroFg};
    const std::optional<std::string> error = Query(*db, chart, data);
    writeSubExecutionChartDataFile(folder, header.SubExecutionId, data);
    End(header.SubExecutionId, error);
  }

  void Database(const model::DatabaseWithCredential& database, const std::vector<const entity::SubExecutionHeaderEntity*>& headers) {
    std::unique_ptr<GenericDatabase> db;
    std::optional<std::string> dbError;
    try {
      db = NewDatabase(s, ctx, database, nullptr);
    } catch (const std::exception& e) {
      dbError = ctx.Done() ? serviceerror::ErrAborted.Text() : std::string("Unable to open database: ") + e.what();
    }
    if (db) {
      try {
        db->Handle().Ping(db->Ctx());
      } catch (const std::exception& e) {
        dbError = ctx.Done() ? serviceerror::ErrAborted.Text() : std::string("Failed to connect to database: ") + e.what();
      }
    }
    std::vector<std::thread> items;
    items.reserve(headers.size());
    for (const entity::SubExecutionHeaderEntity* header : headers)
      items.emplace_back([this, header, &db, &dbError] { Item(*header, db.get(), dbError); });
    for (std::thread& t : items) t.join();
  }
};

}  // namespace

ExecutorResult runSqlReportExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  if (!active.task.sqlReportTask) return {ExecutionStatus::Failed, serviceerror::ErrUnknownTaskType.Text()};
  std::map<std::string, sqlConnector::Param> args;
  for (auto& [name, value] : getSqlQueryArgs(active)) args.emplace(name, value);
  ReportRun run{s, ctx, active, std::move(args), {}, {}, false, false};

  for (const entity::SubExecutionHeaderEntity& header : active.subExecutionHeaders) {
    if (header.DatabaseId) continue;
    if (run.ItemOf(header).chart) run.End(header.SubExecutionId, "Unknown database");
    else run.End(header.SubExecutionId, std::nullopt);
  }
  try {
    run.folder = createExecutionLogFolder(s, active.executionId);
  } catch (const std::exception& e) {
    log.Error(e.what());
    return {ExecutionStatus::Failed, "Unable to create execution log folder"};
  }

  std::vector<std::thread> databases;
  databases.reserve(active.databaseWithCredentials.size());
  for (const model::DatabaseWithCredential& database : active.databaseWithCredentials) {
    std::vector<const entity::SubExecutionHeaderEntity*> headers;
    for (const entity::SubExecutionHeaderEntity& header : active.subExecutionHeaders)
      if (header.DatabaseId == database.databaseId) headers.push_back(&header);
    databases.emplace_back([&run, &database, headers = std::move(headers)] { run.Database(database, headers); });
  }
  for (std::thread& t : databases) t.join();

  if (run.itemAborted) return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
  if (run.itemFailed) return {ExecutionStatus::Failed, ""};
  return {ExecutionStatus::Done, ""};
}

}  // namespace quarvel::service
