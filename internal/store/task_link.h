#pragma once
// The lists a task owns besides its parameters: stored set filters, notifier links, SQL report
// items and workflow child links. A task update deletes the rows of the lists its kind uses and
// inserts the new ones, in the task's transaction.
#include <vector>

#include "apiV1/modelV1/ids.h"
#include "internal/store/entity/task_link.h"
#include "internal/store/store.h"

namespace quarvel::store {

void CreateTaskNodeFilterNodeNameEntity(Store& s, Tx* tx, const entity::TaskNodeFilterNodeNameEntity& e);
void CreateTaskNodeFilterTagNameEntity(Store& s, Tx* tx, const entity::TaskNodeFilterTagNameEntity& e);
void CreateTaskDatabaseFilterDatabaseNameEntity(Store& s, Tx* tx, const entity::TaskDatabaseFilterDatabaseNameEntity& e);
void CreateTaskDatabaseFilterTagNameEntity(Store& s, Tx* tx, const entity::TaskDatabaseFilterTagNameEntity& e);
void CreateTaskNotifierEntity(Store& s, Tx* tx, const entity::TaskNotifierEntity& e);
void CreateTaskSqlReportItemEntity(Store& s, Tx* tx, const entity::TaskSqlReportItemEntity& e);
void CreateTaskWorkflowChildTaskEntity(Store& s, Tx* tx, const entity::TaskWorkflowChildTaskEntity& e);

// The stored filter rows of a task, sorted by name or tag.
std::vector<entity::TaskNodeFilterNodeNameEntity> ReadTaskNodeFilterNodeNameEntities(Store& s, Tx* tx, const model::TaskId& taskId);
std::vector<entity::TaskNodeFilterTagNameEntity> ReadTaskNodeFilterTagNameEntities(Store& s, Tx* tx, const model::TaskId& taskId);
std::vector<entity::TaskDatabaseFilterDatabaseNameEntity> ReadTaskDatabaseFilterDatabaseNameEntities(Store& s, Tx* tx,
                                                                                                     const model::TaskId& taskId);
std::vector<entity::TaskDatabaseFilterTagNameEntity> ReadTaskDatabaseFilterTagNameEntities(Store& s, Tx* tx,
                                                                                           const model::TaskId& taskId);
// Sorted by notifier id.
entity::TaskNotifierEntityList ReadTaskNotifierEntityList(Store& s, Tx* tx, const model::TaskId& taskId);
// Sorted by order_id.
entity::TaskSqlReportItemEntityList ReadTaskSqlReportItemEntityList(Store& s, Tx* tx, const model::TaskId& taskId);
entity::TaskWorkflowChildTaskEntityList ReadTaskWorkflowChildTaskEntityList(Store& s, Tx* tx, const model::TaskId& taskId);

// Every row of the task in the list's tables (both tables of a set filter).
void DeleteTaskNodeFilterEntities(Store& s, Tx* tx, const model::TaskId& taskId);
void DeleteTaskDatabaseFilterEntities(Store& s, Tx* tx, const model::TaskId& taskId);
void DeleteTaskNotifierEntities(Store& s, Tx* tx, const model::TaskId& taskId);
void DeleteTaskSqlReportItemEntities(Store& s, Tx* tx, const model::TaskId& taskId);
void DeleteTaskWorkflowChildTaskEntities(Store& s, Tx* tx, const model::TaskId& taskId);

}  // namespace quarvel::store
