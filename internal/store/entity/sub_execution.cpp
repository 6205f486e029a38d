/*
 * Copies sub-execution rows into their API models, with the list row building on the plain one.
 */
#include "internal/store/entity/sub_execution.h"

namespace quarvel::entity {

model::SubExecution SubExecutionEntity::Fill() const {
  return {ExecutionId, SubExecutionId, Title,      BaseWidth, Height,  OrderId,   NodeId,    DatabaseId,
          CreationTs,  UpdateTs,       ExecutionStatus, StartTs, EndTs, EndReport, RetryCount};
}

model::SubExecutionReport SubExecutionReportEntity::Fill() const {
  model::SubExecutionReport r;
  // The qualified call matters: a bare Fill() would pick this same method and recurse without end.
  static_cast<model::SubExecution&>(r) = SubExecutionEntity::Fill();
  r.nodeName = NodeName;
  r.nodeSourceId = NodeSourceId;
  r.databaseName = DatabaseName;
  return r;
}

}  // namespace quarvel::entity
