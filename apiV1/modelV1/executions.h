#pragma once
// Executions and sub-executions: the start request, the run as read and listed, its parameter
// values, the log and report data it leaves, and the event of a status change.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"
#include "internal/tool/civil_time.h"

namespace quarvel::model {

// Parameter values by parameter name, as a request gives them.
using ParameterValueMap = std::map<ParameterName, JsonValue>;

struct ExecutionNew {
  TaskId taskId;
  ParameterValueMap parameterMap;
  // Re-executes only the failed sub-executions of that execution.
  std::optional<ExecutionId> failedExecutionId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("taskId", x.taskId);
    f("parameterMap", x.parameterMap);
    f("failedExecutionId", x.failedExecutionId);
  }
};

// In memory only: the start request with the body of the inbound webhook call that made it.
struct InternalExecutionNew : ExecutionNew {
  // The request body of a webhook call, as received (raw bytes); absent for other runs.
  std::optional<std::string> webhookPayloadContent;
};

// The value of one parameter in one execution: the value field that parameterType names.
struct ExecutionParameter {
  ParameterName parameterName;
  std::string label;
  ParameterType parameterType;
  std::optional<std::string> selectorValue;
  std::optional<bool> checkboxValue;
  std::optional<std::int64_t> integerValue;
  std::optional<tool::CivilTime> dateValue;
  std::optional<std::string> textValue;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("parameterName", x.parameterName);
    f("label", x.label);
    f("parameterType", x.parameterType);
    f("selectorValue", x.selectorValue, Optional);
    f("checkboxValue", x.checkboxValue, Optional);
    f("integerValue", x.integerValue, Optional);
    f("dateValue", x.dateValue, Optional);
    f("textValue", x.textValue, Optional);
  }
};

// userId is the starter (empty for the scheduler), parentExecutionId the workflow run that
// started this one as a child.
struct Execution {
  ExecutionId executionId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  TaskId taskId;
  std::optional<UserId> userId;
  std::optional<WebhookId> webhookId;
  std::vector<ExecutionParameter> executionParameters;
  ExecutionStatus executionStatus;
  std::optional<std::int64_t> startTs;
  std::optional<std::int64_t> endTs;
  std::optional<std::string> endReport;
  std::optional<ExecutionId> parentExecutionId;
  std::optional<std::int64_t> retryCount;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("taskId", x.taskId);
    f("userId", x.userId);
    f("webhookId", x.webhookId);
    f("executionParameters", x.executionParameters);
    f("executionStatus", x.executionStatus);
    f("startTs", x.startTs);
    f("endTs", x.endTs);
    f("endReport", x.endReport);
    f("parentExecutionId", x.parentExecutionId);
    f("retryCount", x.retryCount);
  }
};

struct ExecutionReport {
  ExecutionId executionId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<UserId> userId;
  std::optional<WebhookId> webhookId;
  ExecutionStatus executionStatus;
  std::optional<std::int64_t> startTs;
  std::optional<std::int64_t> endTs;
  std::optional<std::string> endReport;
  std::optional<ExecutionId> parentExecutionId;
  std::optional<std::int64_t> retryCount;
  TaskId taskId;
  ProjectId projectId;
  std::string projectName;
  std::optional<ProjectRole> projectRole;
  std::string taskName;
  std::optional<TaskId> parentTaskId;
  std::optional<std::string> parentTaskName;
  std::optional<std::string> userName;
  std::optional<std::string> userFullName;
  std::optional<std::string> webhookName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("userId", x.userId);
    f("webhookId", x.webhookId);
    f("executionStatus", x.executionStatus);
    f("startTs", x.startTs);
    f("endTs", x.endTs);
    f("endReport", x.endReport);
    f("parentExecutionId", x.parentExecutionId);
    f("retryCount", x.retryCount);
    f("taskId", x.taskId);
    f("projectId", x.projectId);
    f("projectName", x.projectName);
    f("projectRole", x.projectRole);
    f("taskName", x.taskName);
    f("parentTaskId", x.parentTaskId);
    f("parentTaskName", x.parentTaskName);
    f("userName", x.userName);
    f("userFullName", x.userFullName);
    f("webhookName", x.webhookName);
  }
};

using ExecutionReportBundle = ReportBundle<ExecutionReport>;
template <>
inline constexpr const char* kBundleKey<ExecutionReport> = "executionReports";

// The answer of an execution deletion.
struct ExecutionLight {
  ExecutionId executionId;
  TaskId taskId;
  std::optional<std::int64_t> endTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("taskId", x.taskId);
    f("endTs", x.endTs);
  }
};

struct ExecutionFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<TaskId> taskId;
  std::optional<std::string> taskNameSearch;
  std::optional<ExecutionId> executionId;
  std::optional<ExecutionId> parentExecutionId;
  std::optional<bool> hasEnded;
  std::vector<ExecutionStatus> executionStatusList;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("taskId", x.taskId);
    f("taskNameSearch", x.taskNameSearch);
    f("executionId", x.executionId);
    f("parentExecutionId", x.parentExecutionId);
    f("hasEnded", x.hasEnded);
    f("executionStatusList", x.executionStatusList);
    ListPage::Fields(x, f);
  }
};

// One target of an execution: a node, a database, or one SQL report item (which gives the
// title, baseWidth and height of its chart).
struct SubExecution {
  ExecutionId executionId;
  SubExecutionId subExecutionId;
  std::optional<std::string> title;
  std::optional<std::int64_t> baseWidth;
  std::optional<std::int64_t> height;
  std::int64_t orderId = 0;
  std::optional<NodeId> nodeId;
  std::optional<DatabaseId> databaseId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  ExecutionStatus executionStatus;
  std::optional<std::int64_t> startTs;
  std::optional<std::int64_t> endTs;
  std::optional<std::string> endReport;
  std::optional<std::int64_t> retryCount;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("subExecutionId", x.subExecutionId);
    f("title", x.title);
    f("baseWidth", x.baseWidth);
    f("height", x.height);
    f("orderId", x.orderId);
    f("nodeId", x.nodeId);
    f("databaseId", x.databaseId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("executionStatus", x.executionStatus);
    f("startTs", x.startTs);
    f("endTs", x.endTs);
    f("endReport", x.endReport);
    f("retryCount", x.retryCount);
  }
};

struct SubExecutionReport : SubExecution {
  std::optional<std::string> nodeName;
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<std::string> databaseName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    SubExecution::Fields(x, f);
    f("nodeName", x.nodeName);
    f("nodeSourceId", x.nodeSourceId);
    f("databaseName", x.databaseName);
  }
};

using SubExecutionReportBundle = ReportBundle<SubExecutionReport>;
template <>
inline constexpr const char* kBundleKey<SubExecutionReport> = "subExecutionReports";

struct SubExecutionFilter : ListPage {
  ExecutionId executionId;
  std::optional<SubExecutionId> subExecutionId;
  std::vector<ExecutionStatus> executionStatusList;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("subExecutionId", x.subExecutionId);
    f("executionStatusList", x.executionStatusList);
    ListPage::Fields(x, f);
  }
};

struct SubExecutionLog {
  std::vector<std::string> logLines;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("logLines", x.logLines);
  }
};

// Texts that the SQL report execution writes into report data.
using ChartDataColumnType = std::string;
using ChartDataColumnFormat = std::string;

// One column of report data with its values.
struct ChartDataColumn {
  std::string name;
  ChartDataColumnType type;
  ChartDataColumnFormat format;
  bool secondAxis = false;
  std::optional<std::vector<JsonValue>> values;  // null without rows

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("type", x.type);
    f("format", x.format);
    f("secondAxis", x.secondAxis);
    f("values", x.values);
  }
};

// The data file of one SQL report item, column by column.
struct SubExecutionChartData {
  ChartType chartType;
  std::optional<std::vector<ChartDataColumn>> columns;  // null when no column was read
  std::int64_t rowCount = 0;
  bool firstAxisBeginAtZeroFg = false;
  bool secondAxisBeginAtZeroFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("chartType", x.chartType);
    f("columns", x.columns);
    f("rowCount", x.rowCount);
    f("firstAxisBeginAtZeroFg", x.firstAxisBeginAtZeroFg);
    f("secondAxisBeginAtZeroFg", x.secondAxisBeginAtZeroFg);
  }
};

// The summary of the response of an HTTP request task.
struct ResponseHttpRequestExecutionData {
  std::int64_t status = 0;
  std::string contentType;
  std::map<std::string, std::vector<std::string>> headers;
  std::int64_t bodySize = 0;
  std::optional<std::string> bodyPreview;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("status", x.status);
    f("contentType", x.contentType);
    f("headers", x.headers);
    f("bodySize", x.bodySize);
    f("bodyPreview", x.bodyPreview);
  }
};

struct HttpRequestExecutionData {
  std::optional<ResponseHttpRequestExecutionData> response;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("response", x.response);
  }
};

struct ExecutionData {
  std::optional<HttpRequestExecutionData> httpRequest;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("httpRequest", x.httpRequest);
  }
};

// An execution event; content holds an ExecutionContentEvent.
struct Event {
  EventType eventType;
  JsonValue content;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("eventType", x.eventType);
    f("Content", x.content);  // no declared key: it goes under the field's own name
  }
};

// The execution whose status changed.
struct ExecutionContentEvent {
  ExecutionId executionId;
  TaskId taskId;
  ProjectId projectId;
  std::optional<ExecutionId> parentExecutionId;
  ExecutionStatus executionStatus;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionId", x.executionId);
    f("taskId", x.taskId);
    f("projectId", x.projectId);
    f("parentExecutionId", x.parentExecutionId);
    f("executionStatus", x.executionStatus);
  }
};

}  // namespace quarvel::model
