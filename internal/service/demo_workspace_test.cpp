// The demo workspace: only a database made by this start receives it, and the local command task
// is left out when local command tasks are switched off.
#include "internal/service/demo_workspace.h"

#include <gtest/gtest.h>

#include "internal/service/node.h"
#include "internal/service/project.h"
#include "internal/service/project_context.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/task.h"
#include "internal/store/user.h"

namespace quarvel::service {
namespace {

// The tests start the service in two ways. OpenOnNewDatabase has one start make the database and
// run the service on it, while the last test has the database made beforehand. Whether the demo
// objects appear depends on that difference.
class DemoWorkspaceTest : public ServiceTest {
 protected:
  // The service on a database that this start makes.
  Service& OpenOnNewDatabase() {
    store_ = store::Store::Open(settings_);
    // Checks the premise of the tests: on a database that was already there, the demo objects
    // would be missing for a different reason.
    EXPECT_TRUE(store_->IsNew());
    service_ = Service::New(*config_, *store_);
    return *service_;
  }
  // The tasks of the demo project by name.
  std::map<std::string, model::Task> Tasks(Service& s) {
    // Keyed by name, so two tasks of the same name would fall into one entry and the size checks
    // count distinct names.
    std::map<std::string, model::Task> tasks;
    model::TaskFilter filter;
    filter.projectId = "demo-project";
    // A report serves only for the id and name; the task is then read in full because the tests
    // look at its parameters, sections and children.
    for (const model::TaskReport& r : ReadTaskReportBundle(s, tool::Context::Background(), filter, std::nullopt, true).items)
      tasks[r.name] = ReadTask(s, tool::Context::Background(), nullptr, r.taskId, std::nullopt);
    return tasks;
  }
  std::vector<model::TaskId> Children(const model::Task& workflow) {
    std::vector<model::TaskId> ids;
    // value() throws for a task that is not a workflow, which fails the test instead of reading an
    // empty optional.
    for (const auto& c : workflow.workflowTask.value().childTasks) ids.push_back(c.childTaskId);
    return ids;
  }
};

TEST_P(DemoWorkspaceTest, ANewDatabaseHoldsTheNodeTheProjectItsConstantAndFourTasks) {
  Service& s = OpenOnNewDatabase();
  const model::NodeReportBundle nodes = ReadNodeReportBundle(s, tool::Context::Background(), {});
  // An ASSERT, because the next lines read the first item and must not run on an empty list.
  ASSERT_EQ(nodes.items.size(), 1U);
  EXPECT_EQ(nodes.items[0].name, "demo-node");
  EXPECT_EQ(nodes.items[0].tagNames, std::vector<std::string>{"demo-tag"});
  EXPECT_EQ(ReadProject(s, tool::Context::Background(), nullptr, "demo-project").name, "Demo project");
  EXPECT_EQ(ReadProjectContext(s, tool::Context::Background(), "demo-project", std::nullopt).constants,
            (std::vector<model::ProjectConstant>{{"DEMO_AUTHOR", "your new Quarvel instance"}}));

  const auto tasks = Tasks(s);
  ASSERT_EQ(tasks.size(), 4U);
  const model::Task& local = tasks.at("Hello world (local)");
  EXPECT_EQ(local.taskType, model::TaskType::LocalCommand);
  EXPECT_EQ(local.parameters.at(0).parameterName, "NAME");
  EXPECT_EQ(tasks.at("Hello world (remote)").bashScriptTask.value().nodeSetFilter.value().tagNames,
            std::vector<std::string>{"demo-tag"});
  const model::Task& online = tasks.at("Is this Quarvel instance online ?");
  EXPECT_TRUE(online.httpRequestTask.value().url.ends_with("/isalive"));
  EXPECT_FALSE(online.httpRequestTask->ignoreSslCert);
  // The comparison includes the order: first the greeting, then the online check, as the workflow
  // was built.
  EXPECT_EQ(Children(tasks.at("My first workflow")), (std::vector<model::TaskId>{local.taskId, online.taskId}));
  for (const auto& [name, task] : tasks) EXPECT_FALSE(task.scheduledFg) << name;
  // A failed demo step ends the process, so this line is for errors that were logged and then
  // passed over.
  EXPECT_EQ(log_.find("ERR"), std::string::npos) << log_;
}

TEST_P(DemoWorkspaceTest, WithoutLocalCommandTasksTheWorkflowRunsTheRemoteGreeting) {
  // Set before the service starts, because the demo workspace is made during that start.
  config_->SetDisableLocalCommandTasks(true);
  Service& s = OpenOnNewDatabase();
  const auto tasks = Tasks(s);
  ASSERT_EQ(tasks.size(), 3U);
  EXPECT_FALSE(tasks.contains("Hello world (local)"));
  EXPECT_EQ(Children(tasks.at("My first workflow")).at(0), tasks.at("Hello world (remote)").taskId);
}

TEST_P(DemoWorkspaceTest, AnExistingDatabaseWithoutAdministratorGetsOnlyTheAdministrator) {
  // Opening and closing the store once makes the database without a service, so the start that
  // follows finds an existing one.
  OpenStore();
  CloseStore();
  Service& s = OpenService();
  EXPECT_TRUE(store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").AdminFg);
  EXPECT_TRUE(ReadNodeReportBundle(s, tool::Context::Background(), {}).items.empty());
  model::TaskFilter all;
  // The filter names no project, so a task in whichever project would show in the count.
  EXPECT_EQ(ReadTaskReportBundle(s, tool::Context::Background(), all, std::nullopt, true).totalCount, 0);
}

QUARVEL_STORE_TEST_SUITE(DemoWorkspaceTest);

}  // namespace
}  // namespace quarvel::service
