/*
 * Copies node source rows into API records and loads edits and new sources into rows. The type is
 * written only on creation, and the result of the last synchronisation appears only in the list
 * report.
 */
#include "internal/store/entity/node_source.h"

namespace quarvel::entity {

model::NodeSource NodeSourceEntity::Fill() const {
  model::NodeSource x;
  x.nodeSourceId = NodeSourceId;
  x.creationTs = CreationTs;
  x.updateTs = UpdateTs;
  x.nodeSourceType = NodeSourceType;
  x.name = Name;
  x.credentialId = CredentialId;
  x.filePath = FilePath;
  x.urlPath = UrlPath;
  x.scheduledSyncFg = ScheduledSyncFg;
  x.cronExpression = CronExpression;
  return x;
}

void NodeSourceEntity::LoadEdit(const model::NodeSourceEdit* x) {
  if (x == nullptr) return;
  Name = x->name;
  CredentialId = x->credentialId;
  FilePath = x->filePath;
  UrlPath = x->urlPath;
  ScheduledSyncFg = x->scheduledSyncFg;
  CronExpression = x->cronExpression;
}

void NodeSourceEntity::LoadNew(const model::NodeSourceNew* x) {
  if (x == nullptr) return;
  // Accepts the same pointer because a new source is also an edit, so a field added to LoadEdit is
  // covered on creation too.
  LoadEdit(x);
  NodeSourceType = x->nodeSourceType;
}

model::NodeSourceReport NodeSourceReportEntity::Fill() const {
  // Filled by position: the order follows model::NodeSourceReport, not the order of the fields in
  // this row.
  return model::NodeSourceReport{NodeSourceId,   CreationTs,     UpdateTs,  NodeSourceType, Name,           CredentialId,
                                 ScheduledSyncFg, CronExpression, CredentialName, NodeCount, LastSyncStatus, LastSyncTs};
}

}  // namespace quarvel::entity
