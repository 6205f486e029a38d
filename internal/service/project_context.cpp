/*
 * Reads and replaces a project's constants, each in one transaction that also carries the role
 * check. An update upper-cases and checks the whole list in memory before it touches the stored
 * row, and each refusal is thrown before Commit, so a list is saved whole or not at all.
 */
#include "internal/service/project_context.h"

#include "internal/service/limits.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/upper_case_name.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

model::ProjectContext ReadProjectContext(Service& s, const tool::Context& ctx, const model::ProjectId& projectId,
                                         const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadProjectContext", s.log);
  const auto tx = s.store.BeginRoTxn();
  const entity::ProjectContextEntity row = store::ReadProjectContextEntity(s.store, ctx, tx.get(), projectId);
  if (userId) store::CheckAtLeastProjectManager(s.store, tx.get(), *userId, projectId);
  return row.Fill();
}

model::ProjectContext UpdateProjectContext(Service& s, const model::ProjectId& projectId, model::ProjectContextEdit edit,
                                           const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("UpdateProjectContext", s.log);
  const auto tx = s.store.BeginTxn();
  if (userId) store::CheckAtLeastProjectManager(s.store, tx.get(), *userId, projectId);
  CheckListSize("constants", edit.constants.size());
  std::size_t bytes = 0;
  // By reference: the upper-cased names are written back into edit, which LoadEdit then copies to
  // the row.
  for (model::ProjectConstant& constant : edit.constants) {
    if (constant.first.empty()) throw Error(serviceerror::ErrOneConstantNamesEmpty);
    constant.first = ToUpperCaseName(constant.first);
    if (!IsUpperCaseName(constant.first)) throw Error(serviceerror::ErrWrongFormatOneConstantNames);
    bytes += constant.first.size() + constant.second.size();
  }
  CheckByteCount("the total of constants (names and values)", bytes, kMaxProjectConstantsBytes);
  // Throws when the project is unknown, so no row is written for it.
  entity::ProjectContextEntity row = store::ReadProjectContextEntity(s.store, tool::Context::Background(), tx.get(), projectId);
  row.LoadEdit(&edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateProjectContextEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

}  // namespace quarvel::service
