/*
 * Refuses task kinds that run on the server to a known user without the administrator flag, which
 * stays in admin_ after the first read.
 */
#include "internal/service/write_caller.h"

#include "internal/service/serviceerror/workspace.h"
#include "internal/store/user.h"

namespace quarvel::service {

void WriteCaller::RequireAdminFor(model::TaskType taskType) {
  if (!userId_ || !model::KindRunsOnServer(taskType)) return;
  if (!admin_) admin_ = store::ReadUserEntity(s_.store, tool::Context::Background(), &tx_, *userId_).AdminFg;
  if (!*admin_) throw Error(serviceerror::ErrAdminUserPerformAction);
}

}  // namespace quarvel::service
