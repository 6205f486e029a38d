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
using ParameterValueMap = std::map<ParameterName, Json>;

struct ExecutionNew {
  TaskId taskId;
  ParameterValueMap parameterMap;
  // Re-executes only the failed sub-executions of that execution.
  std::optional<ExecutionId> failedExecutionId;
};

void AppendJson(Json& j, const ExecutionNew& e);
void from_json(const Json& j, ExecutionNew& e);

// In memory only: the start request with the body of the inbound webhook call that made it.
struct InternalExecutionNew : ExecutionNew {
  std::string webhookPayloadContent;  // raw bytes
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
};

void AppendJson(Json& j, const ExecutionParameter& p);
void from_json(const Json& j, ExecutionParameter& p);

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
};

void AppendJson(Json& j, const Execution& e);
void from_json(const Json& j, Execution& e);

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
};

void AppendJson(Json& j, const ExecutionReport& e);
void from_json(const Json& j, ExecutionReport& e);

using ExecutionReportBundle = ReportBundle<ExecutionReport>;

void to_json(Json& j, const ExecutionReportBundle& b);
void from_json(const Json& j, ExecutionReportBundle& b);

// The answer of an execution deletion.
struct ExecutionLight {
  ExecutionId executionId;
  TaskId taskId;
  std::optional<std::int64_t> endTs;
};

void AppendJson(Json& j, const ExecutionLight& e);
void from_json(const Json& j, ExecutionLight& e);

struct ExecutionFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<TaskId> taskId;
  std::optional<std::string> taskNameSearch;
  std::optional<ExecutionId> executionId;
  std::optional<ExecutionId> parentExecutionId;
  std::optional<bool> hasEnded;
  std::vector<ExecutionStatus> executionStatusList;
};

void AppendJson(Json& j, const ExecutionFilter& f);
void from_json(const Json& j, ExecutionFilter& f);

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
};

void AppendJson(Json& j, const SubExecution& s);
void from_json(const Json& j, SubExecution& s);

struct SubExecutionReport : SubExecution {
  std::optional<std::string> nodeName;
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<std::string> databaseName;
};

void AppendJson(Json& j, const SubExecutionReport& s);
void from_json(const Json& j, SubExecutionReport& s);

using SubExecutionReportBundle = ReportBundle<SubExecutionReport>;

void to_json(Json& j, const SubExecutionReportBundle& b);
void from_json(const Json& j, SubExecutionReportBundle& b);

struct SubExecutionFilter : ListPage {
  ExecutionId executionId;
  std::optional<SubExecutionId> subExecutionId;
  std::vector<ExecutionStatus> executionStatusList;
};

void AppendJson(Json& j, const SubExecutionFilter& f);
void from_json(const Json& j, SubExecutionFilter& f);

struct SubExecutionLog {
  std::vector<std::string> logLines;
};

void AppendJson(Json& j, const SubExecutionLog& l);
void from_json(const Json& j, SubExecutionLog& l);

// Texts that the SQL report execution writes into report data.
using ChartDataColumnType = std::string;
using ChartDataColumnFormat = std::string;

// One column of report data with its values.
struct ChartDataColumn {
  std::string name;
  ChartDataColumnType type;
  ChartDataColumnFormat format;
  bool secondAxis = false;
  std::vector<Json> values;
};

void AppendJson(Json& j, const ChartDataColumn& c);
void from_json(const Json& j, ChartDataColumn& c);

// The data file of one SQL report item, column by column.
struct SubExecutionChartData {
  ChartType chartType;
  std::vector<ChartDataColumn> columns;
  std::int64_t rowCount = 0;
  bool firstAxisBeginAtZeroFg = false;
  bool secondAxisBeginAtZeroFg = false;
};

void AppendJson(Json& j, const SubExecutionChartData& d);
void from_json(const Json& j, SubExecutionChartData& d);

// The summary of the response of an HTTP request task.
struct ResponseHttpRequestExecutionData {
  std::int64_t status = 0;
  std::string contentType;
  std::map<std::string, std::vector<std::string>> headers;
  std::int64_t bodySize = 0;
  std::optional<std::string> bodyPreview;
};

void AppendJson(Json& j, const ResponseHttpRequestExecutionData& r);
void from_json(const Json& j, ResponseHttpRequestExecutionData& r);

struct HttpRequestExecutionData {
  std::optional<ResponseHttpRequestExecutionData> response;
};

void AppendJson(Json& j, const HttpRequestExecutionData& d);
void from_json(const Json& j, HttpRequestExecutionData& d);

struct ExecutionData {
  std::optional<HttpRequestExecutionData> httpRequest;
};

void AppendJson(Json& j, const ExecutionData& d);
void from_json(const Json& j, ExecutionData& d);

// An execution event; content holds an ExecutionContentEvent.
struct Event {
  EventType eventType;
  Json content;
};

void AppendJson(Json& j, const Event& e);
void from_json(const Json& j, Event& e);

// The execution whose status changed.
struct ExecutionContentEvent {
  ExecutionId executionId;
  TaskId taskId;
  ProjectId projectId;
  std::optional<ExecutionId> parentExecutionId;
  ExecutionStatus executionStatus;
};

void AppendJson(Json& j, const ExecutionContentEvent& e);
void from_json(const Json& j, ExecutionContentEvent& e);

}  // namespace quarvel::model
