#pragma once
// What the team and project-member tests look at: the role a user ends up with, and a refusal
// of the store (a uniqueness violation) that the service passes on unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/service/serviceerror/error.h"
#include "internal/store/project_member.h"

namespace quarvel::service::roletest {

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
