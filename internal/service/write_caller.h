#pragma once
// The caller of a write to a task or to what can start it: a project role check on the projects
// it touches, and the administrator rule for the kinds that run on the server itself
// (LOCAL_COMMAND, ANSIBLE_PLAYBOOK). Without a user id the caller has already been checked
// (administrators, internal callers) and nothing is refused. The administrator flag is read once,
// in the write's transaction, when a rule first needs it.
#include <optional>
#include <utility>

#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/service/service.h"

namespace quarvel::service {

class WriteCaller {
 public:
  WriteCaller(Service& s, store::Tx& tx, std::optional<model::UserId> userId)
      : s_(s), tx_(tx), userId_(std::move(userId)) {}

  // The project role check (store::CheckAtLeastProject...); nothing without a user.
  template <class Check>
  void Require(Check check, const model::ProjectId& projectId) {
    if (userId_) check(s_.store, &tx_, *userId_, projectId);
  }
  // A task of a kind that runs on the server: "Only admin user can perform this action" for a
  // user who is not an administrator.
  void RequireAdminFor(model::TaskType taskType);

 private:
  Service& s_;
  store::Tx& tx_;
  std::optional<model::UserId> userId_;
  std::optional<bool> admin_;
};

}  // namespace quarvel::service
