#pragma once
// What the team and project-member tests look at: the role a user ends up with, and a refusal
// of the store (a uniqueness violation) that the service passes on unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/service/serviceerror/error.h"
#include "internal/store/project_member.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::service::roletest {

// The workspace of the per-project resource tests: projects p1 and p2, task t1 in p1, and the
// users "manager" and "executor" holding those roles in p1.
inline void TwoProjectsWithAManagerAndAnExecutor(store::Tx& tx) {
  for (const char* p : {"p1", "p2"}) store::testrows::Project(tx, p);
  store::testrows::Task(tx, "t1", "p1");
  store::testrows::User(tx, "manager");
  store::testrows::User(tx, "executor");
  store::testrows::EffectiveRole(tx, "p1", "manager", "MANAGER");
  store::testrows::EffectiveRole(tx, "p1", "executor", "EXECUTOR");
}

// The strongest role the role checks grant the user in the project; empty for none.
inline std::string Role(store::Store& s, const std::string& userId, const std::string& projectId) {
  using Check = void (*)(store::Store&, store::Tx*, const model::UserId&, const model::ProjectId&);
  const std::pair<Check, const char*> checks[] = {{store::CheckAtLeastProjectManager, "MANAGER"},
                                                  {store::CheckAtLeastProjectAdvancedExecutor, "ADVANCED_EXECUTOR"},
                                                  {store::CheckAtLeastProjectExecutor, "EXECUTOR"},
                                                  {store::CheckAtLeastProjectViewer, "VIEWER"}};
  for (const auto& [check, role] : checks) {
    try {
      check(s, nullptr, userId, projectId);
      return role;
    } catch (const Error& e) {
      if (e.GetSentinel() == nullptr) throw;
    }
  }
  return "";
}

// The call fails, and not with one of the service's own errors.
inline void ExpectStoreRefusal(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetSentinel(), nullptr) << e.Text();
  } catch (const std::exception&) {
  }
}

}  // namespace quarvel::service::roletest
