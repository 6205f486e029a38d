/*
 * Maps the execution records, their filters, report bundles and event contents to and from JSON.
 * AppendJson adds a record's keys to an object the caller passes in, which lets a derived record
 * and its base write into the same object; from_json reads the same keys back into the fields.
 * Every key is spelled out once in the writer and once in the reader, with nothing but the
 * matching text to tie them, so a field that is added or renamed has to change in both. The
 * bundles differ: they go through shared helpers that need only the name of the list.
 */
#include "apiV1/modelV1/executions.h"

namespace quarvel::model {

// The three fields of a request to start an execution; the id, status and timestamps belong to
// Execution and are not read from here.
void AppendJson(Json& j, const ExecutionNew& e) {
  Put(j, "taskId", e.taskId);
  Put(j, "parameterMap", e.parameterMap);
  Put(j, "failedExecutionId", e.failedExecutionId);
}

void from_json(const Json& j, ExecutionNew& e) {
  Get(j, "taskId", e.taskId);
  Get(j, "parameterMap", e.parameterMap);
  Get(j, "failedExecutionId", e.failedExecutionId);
}

void AppendJson(Json& j, const ExecutionParameter& p) {
  Put(j, "parameterName", p.parameterName);
  Put(j, "label", p.label);
  Put(j, "parameterType", p.parameterType);
  // From here on an absent value leaves its key out altogether, unlike the fields written with
  // Put. A parameter that has only integerValue set gives the three common keys and
  // "integerValue".
  PutIfPresent(j, "selectorValue", p.selectorValue);
  PutIfPresent(j, "checkboxValue", p.checkboxValue);
  PutIfPresent(j, "integerValue", p.integerValue);
  PutIfPresent(j, "dateValue", p.dateValue);
  PutIfPresent(j, "textValue", p.textValue);
}

void from_json(const Json& j, ExecutionParameter& p) {
  Get(j, "parameterName", p.parameterName);
  Get(j, "label", p.label);
  Get(j, "parameterType", p.parameterType);
  // The writer leaves out the values that are not set, so for any one parameter some of these five
  // keys are normally missing. Nothing here checks that the value found fits parameterType.
  Get(j, "selectorValue", p.selectorValue);
  Get(j, "checkboxValue", p.checkboxValue);
  Get(j, "integerValue", p.integerValue);
  Get(j, "dateValue", p.dateValue);
  Get(j, "textValue", p.textValue);
}

void AppendJson(Json& j, const Execution& e) {
  Put(j, "executionId", e.executionId);
  Put(j, "creationTs", e.creationTs);
  Put(j, "updateTs", e.updateTs);
  Put(j, "taskId", e.taskId);
  Put(j, "userId", e.userId);
  Put(j, "webhookId", e.webhookId);
  // A nested list: the elements go through the ExecutionParameter functions above.
  Put(j, "executionParameters", e.executionParameters);
  Put(j, "executionStatus", e.executionStatus);
  Put(j, "startTs", e.startTs);
  Put(j, "endTs", e.endTs);
  Put(j, "endReport", e.endReport);
  Put(j, "parentExecutionId", e.parentExecutionId);
  Put(j, "retryCount", e.retryCount);
}

void from_json(const Json& j, Execution& e) {
  Get(j, "executionId", e.executionId);
  Get(j, "creationTs", e.creationTs);
  Get(j, "updateTs", e.updateTs);
  Get(j, "taskId", e.taskId);
  Get(j, "userId", e.userId);
  Get(j, "webhookId", e.webhookId);
  Get(j, "executionParameters", e.executionParameters);
  Get(j, "executionStatus", e.executionStatus);
  Get(j, "startTs", e.startTs);
  Get(j, "endTs", e.endTs);
  Get(j, "endReport", e.endReport);
  Get(j, "parentExecutionId", e.parentExecutionId);
  Get(j, "retryCount", e.retryCount);
}

// Written out in full instead of building on Execution: it carries no executionParameters, places
// taskId after retryCount, and adds the names and the role that go with the ids. A field added to
// Execution therefore does not show up here by itself.
void AppendJson(Json& j, const ExecutionReport& e) {
  Put(j, "executionId", e.executionId);
  Put(j, "creationTs", e.creationTs);
  Put(j, "updateTs", e.updateTs);
  Put(j, "userId", e.userId);
  Put(j, "webhookId", e.webhookId);
  Put(j, "executionStatus", e.executionStatus);
  Put(j, "startTs", e.startTs);
  Put(j, "endTs", e.endTs);
  Put(j, "endReport", e.endReport);
  Put(j, "parentExecutionId", e.parentExecutionId);
  Put(j, "retryCount", e.retryCount);
  Put(j, "taskId", e.taskId);
  Put(j, "projectId", e.projectId);
  Put(j, "projectName", e.projectName);
  Put(j, "projectRole", e.projectRole);
  Put(j, "taskName", e.taskName);
  Put(j, "parentTaskId", e.parentTaskId);
  Put(j, "parentTaskName", e.parentTaskName);
  Put(j, "userName", e.userName);
  Put(j, "userFullName", e.userFullName);
  Put(j, "webhookName", e.webhookName);
}

void from_json(const Json& j, ExecutionReport& e) {
  Get(j, "executionId", e.executionId);
  Get(j, "creationTs", e.creationTs);
  Get(j, "updateTs", e.updateTs);
  Get(j, "userId", e.userId);
  Get(j, "webhookId", e.webhookId);
  Get(j, "executionStatus", e.executionStatus);
  Get(j, "startTs", e.startTs);
  Get(j, "endTs", e.endTs);
  Get(j, "endReport", e.endReport);
  Get(j, "parentExecutionId", e.parentExecutionId);
  Get(j, "retryCount", e.retryCount);
  Get(j, "taskId", e.taskId);
  Get(j, "projectId", e.projectId);
  Get(j, "projectName", e.projectName);
  Get(j, "projectRole", e.projectRole);
  Get(j, "taskName", e.taskName);
  Get(j, "parentTaskId", e.parentTaskId);
  Get(j, "parentTaskName", e.parentTaskName);
  Get(j, "userName", e.userName);
  Get(j, "userFullName", e.userFullName);
  Get(j, "webhookName", e.webhookName);
}

// Bundles define to_json directly, with no AppendJson, as no other record here extends them. The
// text passed is the key of the list and must be the same in both functions.
void to_json(Json& j, const ExecutionReportBundle& b) { PutBundle(j, "executionReports", b); }
void from_json(const Json& j, ExecutionReportBundle& b) { GetBundle(j, "executionReports", b); }

// A short form of an execution, with just its id, its task and its end time.
void AppendJson(Json& j, const ExecutionLight& e) {
  Put(j, "executionId", e.executionId);
  Put(j, "taskId", e.taskId);
  Put(j, "endTs", e.endTs);
}

void from_json(const Json& j, ExecutionLight& e) {
  Get(j, "executionId", e.executionId);
  Get(j, "taskId", e.taskId);
  Get(j, "endTs", e.endTs);
}

void AppendJson(Json& j, const ExecutionFilter& f) {
  Put(j, "projectId", f.projectId);
  Put(j, "taskId", f.taskId);
  Put(j, "taskNameSearch", f.taskNameSearch);
  Put(j, "executionId", f.executionId);
  Put(j, "parentExecutionId", f.parentExecutionId);
  Put(j, "hasEnded", f.hasEnded);
  Put(j, "executionStatusList", f.executionStatusList);
  // The cast selects the ListPage overload. Without it the call would pick this same function
  // again and recurse without end. The page keys follow the filter's own keys.
  AppendJson(j, static_cast<const ListPage&>(f));
}

void from_json(const Json& j, ExecutionFilter& f) {
  Get(j, "projectId", f.projectId);
  Get(j, "taskId", f.taskId);
  Get(j, "taskNameSearch", f.taskNameSearch);
  Get(j, "executionId", f.executionId);
  Get(j, "parentExecutionId", f.parentExecutionId);
  Get(j, "hasEnded", f.hasEnded);
  Get(j, "executionStatusList", f.executionStatusList);
  // Needs the cast for the same reason as the writer: an uncast f would call this function again.
  from_json(j, static_cast<ListPage&>(f));
}

// Identified by executionId together with its own subExecutionId. SubExecutionReport reuses this
// function for its base part, so a key added here appears in the report too.
void AppendJson(Json& j, const SubExecution& s) {
  Put(j, "executionId", s.executionId);
  Put(j, "subExecutionId", s.subExecutionId);
  Put(j, "title", s.title);
  Put(j, "baseWidth", s.baseWidth);
  Put(j, "height", s.height);
  Put(j, "orderId", s.orderId);
  Put(j, "nodeId", s.nodeId);
  Put(j, "databaseId", s.databaseId);
  Put(j, "creationTs", s.creationTs);
  Put(j, "updateTs", s.updateTs);
  Put(j, "executionStatus", s.executionStatus);
  Put(j, "startTs", s.startTs);
  Put(j, "endTs", s.endTs);
  Put(j, "endReport", s.endReport);
  Put(j, "retryCount", s.retryCount);
}

void from_json(const Json& j, SubExecution& s) {
  Get(j, "executionId", s.executionId);
  Get(j, "subExecutionId", s.subExecutionId);
  Get(j, "title", s.title);
  Get(j, "baseWidth", s.baseWidth);
  Get(j, "height", s.height);
  Get(j, "orderId", s.orderId);
  Get(j, "nodeId", s.nodeId);
  Get(j, "databaseId", s.databaseId);
  Get(j, "creationTs", s.creationTs);
  Get(j, "updateTs", s.updateTs);
  Get(j, "executionStatus", s.executionStatus);
  Get(j, "startTs", s.startTs);
  Get(j, "endTs", s.endTs);
  Get(j, "endReport", s.endReport);
  Get(j, "retryCount", s.retryCount);
}

void AppendJson(Json& j, const SubExecutionReport& s) {
  // The base writes its keys first and the report's three follow in the same object. The cast is
  // what reaches the base overload and keeps the function from calling itself.
  AppendJson(j, static_cast<const SubExecution&>(s));
  Put(j, "nodeName", s.nodeName);
  Put(j, "nodeSourceId", s.nodeSourceId);
  Put(j, "databaseName", s.databaseName);
}

void from_json(const Json& j, SubExecutionReport& s) {
  // Fills the base part of s from the same object j; the report's own keys sit beside the base
  // keys, not in a nested object.
  from_json(j, static_cast<SubExecution&>(s));
  Get(j, "nodeName", s.nodeName);
  Get(j, "nodeSourceId", s.nodeSourceId);
  Get(j, "databaseName", s.databaseName);
}

void to_json(Json& j, const SubExecutionReportBundle& b) { PutBundle(j, "subExecutionReports", b); }
void from_json(const Json& j, SubExecutionReportBundle& b) { GetBundle(j, "subExecutionReports", b); }

void AppendJson(Json& j, const SubExecutionFilter& f) {
  Put(j, "executionId", f.executionId);
  Put(j, "subExecutionId", f.subExecutionId);
  Put(j, "executionStatusList", f.executionStatusList);
  // The paging fields are shared with ExecutionFilter through ListPage, so a change to them
  // reaches both filters.
  AppendJson(j, static_cast<const ListPage&>(f));
}

void from_json(const Json& j, SubExecutionFilter& f) {
  Get(j, "executionId", f.executionId);
  Get(j, "subExecutionId", f.subExecutionId);
  Get(j, "executionStatusList", f.executionStatusList);
  from_json(j, static_cast<ListPage&>(f));
}

void AppendJson(Json& j, const SubExecutionLog& l) {
  Put(j, "logLines", l.logLines);
}

void from_json(const Json& j, SubExecutionLog& l) { Get(j, "logLines", l.logLines); }

// Holds one column of the chart with its values. The data is stored by column, so a row is made up
// of the values at the same position in the columns.
void AppendJson(Json& j, const ChartDataColumn& c) {
  Put(j, "name", c.name);
  Put(j, "type", c.type);
  Put(j, "format", c.format);
  Put(j, "secondAxis", c.secondAxis);
  Put(j, "values", c.values);
}

void from_json(const Json& j, ChartDataColumn& c) {
  Get(j, "name", c.name);
  Get(j, "type", c.type);
  Get(j, "format", c.format);
  Get(j, "secondAxis", c.secondAxis);
  Get(j, "values", c.values);
}

void AppendJson(Json& j, const SubExecutionChartData& d) {
  Put(j, "chartType", d.chartType);
  Put(j, "columns", d.columns);
  // The row count is written as its own key and is not derived from, or checked against, the
  // lengths of the column lists.
  Put(j, "rowCount", d.rowCount);
  Put(j, "firstAxisBeginAtZeroFg", d.firstAxisBeginAtZeroFg);
  Put(j, "secondAxisBeginAtZeroFg", d.secondAxisBeginAtZeroFg);
}

void from_json(const Json& j, SubExecutionChartData& d) {
  Get(j, "chartType", d.chartType);
  Get(j, "columns", d.columns);
  Get(j, "rowCount", d.rowCount);
  Get(j, "firstAxisBeginAtZeroFg", d.firstAxisBeginAtZeroFg);
  Get(j, "secondAxisBeginAtZeroFg", d.secondAxisBeginAtZeroFg);
}

void AppendJson(Json& j, const ResponseHttpRequestExecutionData& r) {
  Put(j, "status", r.status);
  Put(j, "contentType", r.contentType);
  Put(j, "headers", r.headers);
  // The size is a field of its own beside the preview, so neither function works it out from the
  // preview text.
  Put(j, "bodySize", r.bodySize);
  Put(j, "bodyPreview", r.bodyPreview);
}

void from_json(const Json& j, ResponseHttpRequestExecutionData& r) {
  Get(j, "status", r.status);
  Get(j, "contentType", r.contentType);
  Get(j, "headers", r.headers);
  Get(j, "bodySize", r.bodySize);
  Get(j, "bodyPreview", r.bodyPreview);
}

void AppendJson(Json& j, const HttpRequestExecutionData& d) {
  // The response sits one level down under its own key, so with ExecutionData around it the path
  // to the status is httpRequest, response, status.
  Put(j, "response", d.response);
}

void from_json(const Json& j, HttpRequestExecutionData& d) { Get(j, "response", d.response); }

void AppendJson(Json& j, const ExecutionData& d) {
  Put(j, "httpRequest", d.httpRequest);
}

void from_json(const Json& j, ExecutionData& d) { Get(j, "httpRequest", d.httpRequest); }

// The content has no declared key: it goes under the field's own name.
void AppendJson(Json& j, const Event& e) {
  Put(j, "eventType", e.eventType);
  // The capital C matters: JSON keys are case-sensitive, and this is the one key in these
  // functions that does not start with a lower-case letter.
  Put(j, "Content", e.content);
}

void from_json(const Json& j, Event& e) {
  Get(j, "eventType", e.eventType);
  // Must keep the same capital as the writer, or an event written above would not get its content
  // back.
  Get(j, "Content", e.content);
}

// Carries the ids and the new status, without names or timestamps, so a receiver that needs those
// has to look the execution up by its id.
void AppendJson(Json& j, const ExecutionContentEvent& e) {
  Put(j, "executionId", e.executionId);
  Put(j, "taskId", e.taskId);
  Put(j, "projectId", e.projectId);
  Put(j, "parentExecutionId", e.parentExecutionId);
  Put(j, "executionStatus", e.executionStatus);
}

void from_json(const Json& j, ExecutionContentEvent& e) {
  Get(j, "executionId", e.executionId);
  Get(j, "taskId", e.taskId);
  Get(j, "projectId", e.projectId);
  Get(j, "parentExecutionId", e.parentExecutionId);
  Get(j, "executionStatus", e.executionStatus);
}

}  // namespace quarvel::model
