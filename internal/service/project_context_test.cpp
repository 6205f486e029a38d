/*
 * Covers the upper-case name rule by itself, then reading and replacing constants through a
 * service with one project, a manager and an executor. The service tests check what is stored
 * after each refusal as well as the error, because a rejected update must leave the earlier list
 * in place. They also pin down which error wins when several would apply.
 */
#include "internal/service/project_context.h"

#include <gtest/gtest.h>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/upper_case_name.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

TEST(UpperCaseNameTest, UpperCasedThenCheckedByByteLength) {
  struct Case {
    std::string given;
    std::string upper;
    bool valid;
  };
  const Case cases[] = {
      {"db_host", "DB_HOST", true},
      {"A1_", "A1_", true},
      {"\xC4\xB1p", "IP", true},   // dotless i
      {"\xC5\xBFrc", "SRC", true},  // long s
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},
      {"1ST", "1ST", false},
      {"_X", "_X", false},
      {"MY-NAME", "MY-NAME", false},
      {"MY NAME", "MY NAME", false},
      {"", "", false},
      {std::string(240, 'a'), std::string(240, 'A'), true},
      {std::string(241, 'a'), std::string(241, 'A'), false},
      {"\xFF", "\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ToUpperCaseName(c.given), c.upper);
    // Checks the expected text and not the result of the call above, so a fault in one function
    // does not show up as a failure of the other.
    EXPECT_EQ(IsUpperCaseName(c.upper), c.valid);
  }
}

// Opens a service and writes project "web" with two users straight to the store, their effective
// roles included, so that no grant has to be made first.
class ProjectContextServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp leaves only that function; without this return the set-up would go
    // on.
    if (IsSkipped()) return;
    s_ = &OpenService();
    store_->Write(nullptr, [](store::Tx& tx) {
      store::testrows::Project(tx, "web");
      store::testrows::User(tx, "manager");
      store::testrows::User(tx, "executor");
      store::testrows::EffectiveRole(tx, "web", "manager", "MANAGER");
      store::testrows::EffectiveRole(tx, "web", "executor", "EXECUTOR");
    });
  }
  // Not owned; stays null when the test is skipped.
  Service* s_ = nullptr;
};

TEST_P(ProjectContextServiceTest, NamesAreUpperCasedOrderAndDuplicatesKept) {
  // A project that was never given constants has none.
  EXPECT_TRUE(ReadProjectContext(*s_, tool::Context::Background(), "web", std::nullopt).constants.empty());

  model::ProjectContextEdit edit;
  // "env" and "ENV" end up as the same name, and both must survive in their places. The leading
  // spaces of the first value must stay too.
  edit.constants = {{"env", "  prod"}, {"Region", "eu"}, {"ENV", "staging"}};
  const model::ProjectContext updated = UpdateProjectContext(*s_, "web", edit, std::string("manager"));
  const std::vector<model::ProjectConstant> expected = {{"ENV", "  prod"}, {"REGION", "eu"}, {"ENV", "staging"}};
  EXPECT_EQ(updated.constants, expected);
  EXPECT_GT(updated.updateTs, 1);
  // A separate read shows that the update returned what was stored.
  const model::ProjectContext read = ReadProjectContext(*s_, tool::Context::Background(), "web", std::string("manager"));
  EXPECT_EQ(read.constants, expected);
  EXPECT_EQ(read.updateTs, updated.updateTs);

  // A bad name anywhere changes nothing.
  const struct {
    const char* name;
    const Sentinel& refusal;
  } bad[] = {{"", ErrOneConstantNamesEmpty}, {"9LIVES", ErrWrongFormatOneConstantNames},
             {"a-b", ErrWrongFormatOneConstantNames}, {"\xC3\xA9", ErrWrongFormatOneConstantNames}};
  for (const auto& b : bad) {
    model::ProjectContextEdit e;
    // The bad name comes second, after a valid pair, so that an update saving pairs one by one
    // would be noticed.
    e.constants = {{"FIRST", "1"}, {b.name, "2"}};
    ExpectSentinel(b.refusal, {[&] { UpdateProjectContext(*s_, "web", e, std::nullopt); }});
  }
  EXPECT_EQ(ReadProjectContext(*s_, tool::Context::Background(), "web", std::nullopt).constants, expected);

  // An empty list removes every constant.
  EXPECT_TRUE(UpdateProjectContext(*s_, "web", {}, std::nullopt).constants.empty());
  EXPECT_TRUE(ReadProjectContext(*s_, tool::Context::Background(), "web", std::nullopt).constants.empty());
}

TEST_P(ProjectContextServiceTest, OnlyManagersReadAndChangeThem) {
  model::ProjectContextEdit edit;
  edit.constants = {{"A", "1"}};
  // "executor" holds a role that is too low and "nobody" holds none; both get the same error.
  ExpectSentinel(ErrProjectManagerRequired, {[&] { ReadProjectContext(*s_, tool::Context::Background(), "web", std::string("executor")); },
                                             [&] { UpdateProjectContext(*s_, "web", edit, std::string("executor")); },
                                             [&] { UpdateProjectContext(*s_, "web", edit, std::string("nobody")); },
                                             // the role check comes before the project's existence on update
                                             [&] { UpdateProjectContext(*s_, "nope", edit, std::string("manager")); }});
  // A read looks up the project before the role, so even a manager of another project gets "not
  // found". An update gets there only without a user id, since the role check would refuse first.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadProjectContext(*s_, tool::Context::Background(), "nope", std::string("manager")); },
                                   [&] { UpdateProjectContext(*s_, "nope", edit, std::nullopt); }});
  // The refused updates above have stored nothing.
  EXPECT_TRUE(ReadProjectContext(*s_, tool::Context::Background(), "web", std::nullopt).constants.empty());
}

QUARVEL_STORE_TEST_SUITE(ProjectContextServiceTest);

}  // namespace
}  // namespace quarvel::service
