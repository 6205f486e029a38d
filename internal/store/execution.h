#pragma once
// The table `execution`: one row per run of a task. The list with its count and caller scoping,
// the single-row operations, the last ended execution of a task, the abort of runs left active
// by a previous process, and the deletions that give back the ids whose log folders must go.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "apiV1/modelV1/executions.h"
#include "internal/store/entity/execution.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// Newest first. With a user id, only executions of projects in which that user holds a role,
// each with that role; without one, project_role is NULL.
std::vector<entity::ExecutionReportEntity> ReadExecutionReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                       const model::ExecutionFilter& filter,
                                                                       const std::optional<model::UserId>& userId);
std::int64_t ReadExecutionReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ExecutionFilter& filter,
                                            const std::optional<model::UserId>& userId);
// The same filter without scoping, newest first, paged.
std::vector<entity::ExecutionLightEntity> ReadExecutionLightEntities(Store& s, Tx* tx, const model::ExecutionFilter& filter);
entity::ExecutionLightEntity ReadExecutionLightEntity(Store& s, Tx* tx, const model::ExecutionId& executionId);
entity::ExecutionEntity ReadExecutionEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ExecutionId& executionId);
void CreateExecutionEntity(Store& s, Tx* tx, const entity::ExecutionEntity& e);
// The status, start and end times, end report, retry count and update time.
void UpdateExecutionEntity(Store& s, Tx* tx, const entity::ExecutionEntity& e);
// RUNNING from startTs; gives the row as stored.
entity::ExecutionEntity StartExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId, std::int64_t startTs);
// The final status from endTs, with the end report unless it is empty; gives the row as stored.
entity::ExecutionEntity EndExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                           model::ExecutionStatus status, const std::string& endReport, std::int64_t endTs);
// One statement on the writer connection: never call it while holding a write transaction.
void IncrementExecutionRetryCount(Store& s, const model::ExecutionId& executionId);
void UpdateTaskLastEndedExecution(Store& s, Tx* tx, const model::TaskId& taskId, const model::ExecutionId& executionId,
                                  const model::ExecutionStatus& status, std::int64_t endTs);
// Every PENDING, RUNNING or ABORTING execution and sub-execution becomes ABORTED and ends now;
// their tasks record them as last ended. In a write transaction of its own.
void MarkActiveExecutionsAsAborted(Store& s);
// The sub-executions go with it.
void DeleteExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId);
// The retention purge (of one task when given): ended executions older than the retention of
// their task, else of its project, else the global one. One statement on the writer connection.
std::vector<model::ExecutionId> DeleteOldExecutionEntities(Store& s, const std::optional<model::TaskId>& taskId);
// One batch of the retention purge of every task at `now`, in a statement of its own on the writer
// connection: at most `limit` expired executions, oldest first, created at fromCreationTs or later.
struct OldExecutionBatch {
  std::vector<model::ExecutionId> ids;
  std::int64_t nextCreationTs = 0;  // where the next batch starts
  bool more = false;                // a full batch: there may be more
};
OldExecutionBatch DeleteOldExecutionBatch(Store& s, std::int64_t now, std::int64_t fromCreationTs, std::int64_t limit);
// The size of the purge's batches: each does about batchTime of work beyond the least time any
// batch took (a round trip and a commit, which no smaller batch avoids: on PostgreSQL a commit
// waits for a sync of milliseconds). Starts at 16 rows at most and at most doubles from batch to
// batch, so that one slow batch (a cold cache, a checkpoint) shrinks the next and a run of fast
// ones grows it back; between 1 and maxBatchSize rows.
struct PurgeBatchSize {
  PurgeBatchSize(std::int64_t maxBatchSize, std::chrono::nanoseconds batchTime);
  void After(std::chrono::nanoseconds took);  // the last batch, of `limit` rows, took `took`
  std::int64_t limit;
  std::int64_t maxBatchSize;
  std::chrono::nanoseconds batchTime;
  std::chrono::nanoseconds leastTook = std::chrono::nanoseconds::max();
};
// The whole purge at `now` in batches, afterEachBatch called with each batch's ids once it is
// committed; gives the number deleted. A batch holds the writer for about batchTime past its fixed
// cost (PurgeBatchSize), so that a run created meanwhile waits about that long whatever the rows
// cost (SQLite has one writer; on PostgreSQL a batch locks the counters of its tasks). A batch
// starts only once no checkpoint of the write-ahead log is due (Store::AwaitCheckpoint).
//
// PurgeBatchTime gives the batch time of the store's backend. SQLite's is short: a batch holds
// the only writer, and every write made meanwhile waits for what is left of it. PostgreSQL's is
// longer: there a batch holds back only the writes to its tasks' counters, while each commit
// waits for a sync of milliseconds, which short batches would repeat for every few rows.
std::chrono::nanoseconds PurgeBatchTime(const Store& s);
std::int64_t PurgeOldExecutions(Store& s, std::int64_t now, std::int64_t maxBatchSize, std::chrono::nanoseconds batchTime,
                                const std::function<void(const std::vector<model::ExecutionId>&)>& afterEachBatch);
std::vector<model::ExecutionId> DeleteTaskExecutionEntities(Store& s, Tx* tx, const model::TaskId& taskId);
std::vector<model::ExecutionId> DeleteProjectExecutionEntities(Store& s, Tx* tx, const model::ProjectId& projectId);

}  // namespace quarvel::store
