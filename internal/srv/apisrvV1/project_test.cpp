// Projects, their constants and their tasks over the API: an administrator's walk through them,
// what a manager, a viewer and a demo user may do, the reads narrowed to a user's projects, and
// every refusal with its code.
#include <gtest/gtest.h>

#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/store/workspace_test_rows.h"
#include "test/fake_http_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Answers are compared with these texts in full, so rewording a message in the service breaks the
// tests here. This one is expected when the request itself carries a local command task, or when a
// caller who is no administrator creates a project.
const std::string kOnlyAdministrator = "Only administrator can perform this action";
// Expected when the task already stored is a local command and the caller is only a manager,
// whatever the new body holds. The different wording lets the test tell which of the two checks
// refused.
const std::string kOnlyAdminUser = "Only admin user can perform this action";
const std::string kExecutorRequired = "User must be at least a project executor to perform this action";
const std::string kDemo = "Demo users cannot perform this action";
const std::string kActive = "Existing active execution(s) prevent this action";

// [name, value] pairs as a JSON array of arrays.
json Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) { return pairs; }

// Adds helpers for preparing data to the shared API fixture. The tests are parameterized, so each
// one runs once for every parameter the suite is instantiated with.
class CatalogApiTest : public ApiServerTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
  // without the project and its later checks fail as well.
  void CreateProject(const std::string& id, const std::string& name) {
    ASSERT_EQ(Call("POST", "/projects", admin_, json({{"projectId", id}, {"name", name}}).dump()).status, 201);
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. When the answer is
  // an object without a taskId the result is an empty string, and the calls built on it then fail
  // in turn.
  std::string CreateTask(const json& task, const std::string& token) {
    const Answer a = Call("POST", "/tasks", token, task.dump());
    EXPECT_EQ(a.status, 201) << a.body;
    return a.body.value("taskId", "");
  }
  // An execution of the task that has not ended.
  void StartExecution(const std::string& executionId, const std::string& taskId) {
    // Writes the row straight into the store instead of launching anything through the API, so the
    // execution stays unfinished for as long as the test needs it. The UPDATE has no WHERE: it
    // sets every execution's project from that execution's own task, so a second call gives the
    // earlier rows the same value again.
    store_->Write(nullptr, [&](store::Tx& tx) {
      store::testrows::Execution(tx, executionId, taskId, "node_id", {});
      tx.Exec("UPDATE execution SET tech_project_id = (SELECT project_id FROM task WHERE task.task_id = execution.task_id)");
    });
  }
};

// An administrator creates a project and two tasks, lists and reads them, and hands the project
// to a manager, who may write every task but those that run on the server itself; a viewer reads
// only; the project's constants are replaced and read back; then everything is deleted.
TEST_P(CatalogApiTest, AnAdministratorAndAManagerWorkOnAProject) {
  // The steps below share this project and build on each other: the counts, names and deletions
  // expected later depend on all the earlier calls, so a step cannot be moved or dropped alone.
  const Answer project = Call("POST", "/projects", admin_, R"({"projectId": "web", "name": "Web"})");
  ASSERT_EQ(project.status, 201);
  EXPECT_EQ(project.body["projectId"], "web");
  // Two kinds are needed because the manager's rights differ between them: the local command is
  // closed to him, the HTTP request is open.
  const std::string local = CreateTask(LocalCommandTask("web"), admin_);
  const std::string http = CreateTask(HttpRequestTask("web"), admin_);
  const Answer read = Call("GET", "/tasks/" + local, admin_);
  EXPECT_EQ(read.body["localCommandTask"]["commandLine"], "df -h");
  EXPECT_EQ(read.body["userId"], adminId_);
  EXPECT_EQ(Call("GET", "/taskReports/" + http, admin_).body["projectName"], "Web");

  // The two tasks created above make up the total of 2. The next check asks for the same list with
  // POST and the override headers, which must give an identical body.
  const Answer list = Call("GET", "/taskReports", admin_, R"({"projectId": "web"})");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["totalCount"], 2);
  EXPECT_EQ(Call("POST", "/taskReports", admin_, R"({"projectId": "web"})", Override()).body, list.body);
  // A PUT sends the whole task again with a new name, and the answer already shows the stored
  // result.
  const Answer renamed = Call("PUT", "/tasks/" + http, admin_, HttpRequestTask("web", "Ping").dump());
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["name"], "Ping");

  // A manager: the kinds that run on the server are refused by the handler or by the service.
  Grant(bobId_, "web", model::ProjectRole::Manager);
  // Bob's four refusals cover both sides of a change. Creating a local command, or turning the
  // HTTP task into one, is refused for the kind in the body; editing or deleting the stored local
  // command is refused for the kind it already has, even though the PUT's body is a harmless HTTP
  // request.
  EXPECT_EQ(Call("POST", "/tasks", bob_, LocalCommandTask("web").dump()).body, Error("forbidden", kOnlyAdministrator));
  EXPECT_EQ(Call("PUT", "/tasks/" + http, bob_, LocalCommandTask("web").dump()).body, Error("forbidden", kOnlyAdministrator));
  EXPECT_EQ(Call("PUT", "/tasks/" + local, bob_, HttpRequestTask("web").dump()).body, Error("forbidden", kOnlyAdminUser));
  EXPECT_EQ(Call("DELETE", "/tasks/" + local, bob_).body, Error("forbidden", kOnlyAdminUser));
  // A task belongs to whoever created it, so this one carries Bob's id, whereas the first carried
  // the administrator's. It is also the third task of the project, which the viewer's count relies
  // on.
  const std::string bobs = CreateTask(HttpRequestTask("web", "Bob's"), bob_);
  EXPECT_EQ(Call("GET", "/tasks/" + bobs, bob_).body["userId"], bobId_);
  // The earlier PUT that tried to make this task a local command was refused, and it is still an
  // HTTP task that the manager can edit.
  EXPECT_EQ(Call("PUT", "/tasks/" + http, bob_, HttpRequestTask("web", "Pong").dump()).status, 200);

  // A viewer lists and reads reports, and nothing more.
  const model::UserId eveId = AddUser("eve", false);
  const std::string eve = service::CreateToken(*s_, eveId);
  Grant(eveId, "web", model::ProjectRole::Viewer);
  // Three tasks: the local command, the HTTP request and Bob's. His refused POST added none.
  EXPECT_EQ(Call("GET", "/taskReports", eve, "{}").body["totalCount"], 3);
  EXPECT_EQ(Call("GET", "/taskReports/" + http, eve).status, 200);
  // The report of a task is open to a viewer, but the task itself needs an executor, and writing
  // needs a manager. Hence two different messages for the same user and the same task.
  EXPECT_EQ(Call("GET", "/tasks/" + http, eve).body, Error("forbidden", kExecutorRequired));
  EXPECT_EQ(Call("POST", "/tasks", eve, HttpRequestTask("web").dump()).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("PUT", "/tasks/" + http, eve, HttpRequestTask("web").dump()).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("DELETE", "/tasks/" + http, eve).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("GET", "/projectContexts/web", eve).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("PUT", "/projectContexts/web", eve, R"({"constants": []})").body, Error("forbidden", kManagerRequired));
  // A demo administrator is refused as a demo user first.
  EXPECT_EQ(Call("POST", "/tasks", demo_, LocalCommandTask("web").dump()).body, Error("forbidden", kDemo));

  // Constants: names upper-cased, order and repeats kept; the manager reads them back.
  const json constants = {{"constants", Pairs({{"api_url", "https://api.example"}, {"RETRIES", "3"}, {"API_URL", "again"}})}};
  // The list is sent as pairs and not as an object because an object could not hold a name twice.
  // Here "api_url" becomes "API_URL" and so equals the third name, yet both entries stay, in first
  // and third place.
  const Answer replaced = Call("PUT", "/projectContexts/web", admin_, constants.dump());
  ASSERT_EQ(replaced.status, 200);
  const json stored = Pairs({{"API_URL", "https://api.example"}, {"RETRIES", "3"}, {"API_URL", "again"}});
  EXPECT_EQ(replaced.body["constants"], stored);
  const Answer context = Call("GET", "/projectContexts/web", bob_);
  EXPECT_EQ(context.body["constants"], stored);
  EXPECT_EQ(context.body["projectId"], "web");
  // A PUT replaces the entire list, so an empty one removes all three constants. It also shows
  // that a manager may write them, not just read them.
  EXPECT_EQ(Call("PUT", "/projectContexts/web", bob_, R"({"constants": []})").body["constants"], json::array());

  EXPECT_EQ(Call("PUT", "/projects/web", admin_, R"({"name": "Web site"})").body["name"], "Web site");
  // A delete answers with the deleted record, which is why the name can still be checked although
  // the next read finds nothing.
  const Answer deletedTask = Call("DELETE", "/tasks/" + bobs, bob_);
  EXPECT_EQ(deletedTask.status, 200);
  EXPECT_EQ(deletedTask.body["name"], "Bob's");
  EXPECT_EQ(Call("GET", "/tasks/" + bobs, admin_).body, Error("not_found"));
  EXPECT_EQ(Call("DELETE", "/tasks/" + local, admin_).status, 200);
  // The HTTP task is deliberately still there: the project can be deleted with a task in it, and
  // the last check finds that task's report gone too. An execution still running would have
  // prevented this.
  const Answer deleted = Call("DELETE", "/projects/web", admin_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["name"], "Web site");
  EXPECT_EQ(Call("GET", "/projects/web", admin_).body, Error("not_found"));
  EXPECT_EQ(Call("GET", "/taskReports/" + http, admin_).body, Error("not_found"));
}

// A user sees the projects where they hold a role, each with that role, and the tasks of those
// projects; any other project is not found, exactly as one that does not exist.
TEST_P(CatalogApiTest, ReadsAreNarrowedToTheUsersProjects) {
  // Bob gets a role in a and b only. Project c will hold a task he must not see, while d and e
  // have neither roles nor tasks and only raise the administrator's total to 5.
  for (const char* id : {"a", "b", "c", "d", "e"}) CreateProject(id, std::string("Project ") + id);
  Grant(bobId_, "a", model::ProjectRole::Viewer);
  Grant(bobId_, "b", model::ProjectRole::Manager);
  // One task on each side of the boundary: Bob's list must hold the one in a and leave out the one
  // in c.
  const std::string inA = CreateTask(HttpRequestTask("a"), admin_);
  const std::string inC = CreateTask(HttpRequestTask("c"), admin_);

  const Answer mine = Call("GET", "/projectReports", bob_, "{}");
  ASSERT_EQ(mine.body["totalCount"], 2);
  // Collecting the roles in a map makes the comparison independent of the order in which the
  // projects are listed.
  std::map<std::string, std::string> roles;
  for (const json& p : mine.body["projectReports"]) roles[p["projectId"]] = p["projectRole"];
  EXPECT_EQ(roles, (std::map<std::string, std::string>{{"a", "VIEWER"}, {"b", "MANAGER"}}));
  const Answer all = Call("POST", "/projectReports", admin_, "{}", Override());
  EXPECT_EQ(all.body["totalCount"], 5);
  for (const json& p : all.body["projectReports"]) EXPECT_TRUE(p["projectRole"].is_null()) << p;

  EXPECT_EQ(Call("GET", "/projects/a", bob_).body["name"], "Project a");
  EXPECT_EQ(Call("GET", "/projectLightReports/b", bob_).body["projectRole"], "MANAGER");
  // Project c exists and "nope" does not, but Bob must get the same answer for both; a "forbidden"
  // for c would tell him that it exists.
  for (const char* id : {"c", "nope"}) {
    EXPECT_EQ(Call("GET", std::string("/projects/") + id, bob_).body, Error("not_found")) << id;
    EXPECT_EQ(Call("GET", std::string("/projectLightReports/") + id, bob_).status, 404) << id;
  }
  // Shows that c can be read, so Bob's 404 comes from the narrowing and not from a missing
  // project.
  EXPECT_EQ(Call("GET", "/projects/c", admin_).status, 200);

  const Answer tasks = Call("GET", "/taskReports", bob_, "{}");
  // ASSERT and not EXPECT, because the next line reads element 0, which needs a list that is not
  // empty.
  ASSERT_EQ(tasks.body["totalCount"], 1);
  EXPECT_EQ(tasks.body["taskReports"][0]["taskId"], inA);
  EXPECT_EQ(Call("GET", "/taskReports/" + inC, bob_).body, Error("not_found"));
  EXPECT_EQ(Call("GET", "/taskReports", admin_, "{}").body["totalCount"], 2);
}

// With the execution counters switched off the lists carry none.
TEST_P(CatalogApiTest, CountersSwitchedOff) {
  CreateProject("web", "Web");
  const std::string task = CreateTask(HttpRequestTask("web"), admin_);
  // Gives the task something to count. The check that follows finds the counters present while
  // they are on, so the nulls at the end can be put down to the switch.
  StartExecution("e1", task);
  EXPECT_FALSE(Call("GET", "/taskReports", admin_, "{}").body["taskReports"][0]["executionStat"].is_null());
  // The current settings are read, one flag is changed and the whole object is sent back, so the
  // other settings keep the values they had.
  json settings = Call("GET", "/globalReport", admin_).body;
  settings["disableExecutionCountersFg"] = true;
  ASSERT_EQ(Call("PUT", "/global", admin_, settings.dump()).status, 200);
  EXPECT_TRUE(Call("GET", "/taskReports", admin_, "{}").body["taskReports"][0]["executionStat"].is_null());
  EXPECT_TRUE(Call("GET", "/projectReports", admin_, "{}").body["projectReports"][0]["executionStat"].is_null());
}

// Every message of the project, constant and task routes, with its code.
TEST_P(CatalogApiTest, EveryRefusalWithItsCode) {
  // Every issue tracker refuses every token.
  test::FakeHttpServer trackers;
  // The pattern matches every path, so any credential check made with a GET gets a 401, whichever
  // tracker it is meant for.
  trackers->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  // Linear is asked over GraphQL, where a refusal can come as an "errors" list in the body. No
  // error status is set here, so the service has to recognise the refusal from the body.
  trackers->Post("/graphql", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"errors":[{"message":"Authentication required"}]})", "application/json");
  });
  // The handlers are registered before the server starts, and its port is read afterwards to build
  // the addresses below.
  trackers.Start();
  const std::string url = "http://127.0.0.1:" + std::to_string(trackers.Port());
  // GitHub, Linear and Jira take their addresses from the service's settings, so these are pointed
  // at the local server. GitLab and Youtrack take theirs from the project being created, which is
  // why their rows below pass url in the body.
  s_->issueTrackerEndpoints.githubApiUrl = url;
  s_->issueTrackerEndpoints.linearGraphqlUrl = url + "/graphql";
  s_->issueTrackerEndpoints.jiraCloudScheme = "http";
  s_->issueTrackerEndpoints.jiraCloudDomain = "localhost:" + std::to_string(trackers.Port());

  CreateProject("web", "Web");
  // Executor is one step too low for the routes that need a manager, so Bob serves as the refused
  // caller in those rows.
  Grant(bobId_, "web", model::ProjectRole::Executor);
  // Five tasks are created before the table runs: this one, the workflow, the busy one, the
  // counted one and one in the project "busy". The counts after the table rest on exactly these.
  const std::string plain = CreateTask(HttpRequestTask("web"), admin_);
  const json workflowTask = {{"projectId", "web"}, {"name", "Flow"}, {"taskType", "WORKFLOW"}, {"workflowTask", json::object()}};
  const std::string workflow = CreateTask(workflowTask, admin_);
  // A base for the refused tasks. The rows patch it in one respect at a time, so that a refusal
  // can be traced to the part that was changed.
  const json task = {{"projectId", "web"},
                     {"name", "t"},
                     {"taskType", "BASH_SCRIPT"},
                     {"bashScriptTask", {{"content", "echo"}, {"nodeSetFilter", json::object()}, {"logOutput", "ALWAYS"}}}};
  const std::string busy = CreateTask(HttpRequestTask("web", "Busy"), admin_);
  // COUNT accepts 1 to 10 with a default of 5, so this task is stored. The workflow row further
  // down passes it 11 and must be refused for the range.
  const std::string counted = CreateTask(
      Patched(task, {{"name", "Counted"}, {"parameters", json::array({json{{"parameterName", "COUNT"},
                                                                            {"label", "Count"},
                                                                            {"parameterType", "INTEGER"},
                                                                            {"integerParameter", {{"defaultValue", 5}, {"minValue", 1}, {"maxValue", 10}}}}})}}),
      admin_);
  CreateProject("busy", "Busy");
  // Blocks the deletion of the project "busy" through a task inside it.
  StartExecution("e-busy", CreateTask(HttpRequestTask("busy"), admin_));
  // Blocks the deletion of a single task. It lies in "web", so the task row and the project row
  // each have their own running execution.
  StartExecution("e-task", busy);

  const json project = {{"projectId", "new"}, {"name", "New"}};
  // Builds a patch that gives the task exactly one parameter. Called without details it leaves out
  // the object belonging to the type, which the "Missing ... parameter details" rows rely on; with
  // details, update() merges that object into the parameter.
  const auto param = [](const char* name, const char* type, json details = nullptr) {
    json p = {{"parameterName", name}, {"label", "L"}, {"parameterType", type}};
    if (!details.is_null()) p.update(details);
    return json{{"parameters", json::array({p})}};
  };
  // Changes the type and nulls the script details, so that no kind finds its own details object.
  // With "BASH_SCRIPT" the type stays the same and just the details are gone.
  const auto missing = [](const char* type) {
    return json{{"taskType", type}, {"bashScriptTask", nullptr}};
  };
  const auto bad = [](const std::string& text) { return Error("invalid_request", text); };
  const auto forbidden = [](const std::string& text) { return Error("forbidden", text); };
  // The default of 11 lies one above the maximum of 10, the nearest value that must be refused.
  const std::string integer = R"({"integerParameter": {"defaultValue": 11, "minValue": 1, "maxValue": 10}})";

  // Each row holds method, path, token, body and the expected answer. The integration rows climb
  // one field at a time: Jira is first refused for its domain, then with a domain for its email,
  // then for its token, and with all three filled in for the credential, which the fake server
  // rejects. This fixes the order of the checks, so reordering them in the service changes which
  // message a row gets. The rows for updates also show that an existing record is held to the same
  // rules as a new one.
  ExpectRefusals({
      {"POST", "/projects", admin_, Patched(project, {{"projectId", "New"}}),
       bad(R"(Project Id field can only contains the characters: "a-z","0-9", or "-")")},
      {"POST", "/projects", admin_, Patched(project, {{"name", ""}}), bad("Project name is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"timeout", 5}, {"timeoutDurationUnit", "WEEK"}}),
       bad("Timout unit is invalid")},
      {"POST", "/projects", admin_, Patched(project, {{"githubIntegrationEnabledFg", true}}), bad("Github API Token is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"githubIntegrationEnabledFg", true}, {"githubIntegrationApiToken", "x"}}),
       bad("Wrong Github credential")},
      {"POST", "/projects", admin_, Patched(project, {{"gitlabIntegrationEnabledFg", true}}), bad("Gitlab Instance URL is empty")},
      {"POST", "/projects", admin_,
       Patched(project, {{"gitlabIntegrationEnabledFg", true}, {"gitlabIntegrationInstanceUrl", url}}),
       bad("Gitlab API Token is empty")},
      {"POST", "/projects", admin_,
       Patched(project,
               {{"gitlabIntegrationEnabledFg", true}, {"gitlabIntegrationInstanceUrl", url}, {"gitlabIntegrationApiToken", "x"}}),
       bad("Wrong Gitlab credential")},
      {"POST", "/projects", admin_, Patched(project, {{"jiraIntegrationEnabledFg", true}}), bad("Jira Domain is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"jiraIntegrationEnabledFg", true}, {"jiraIntegrationDomain", "acme"}}),
       bad("Jira Email is empty")},
      {"POST", "/projects", admin_,
       Patched(project,
               {{"jiraIntegrationEnabledFg", true}, {"jiraIntegrationDomain", "acme"}, {"jiraIntegrationEmail", "me@acme.example"}}),
       bad("Jira API Token is empty")},
      {"POST", "/projects", admin_,
       Patched(project, {{"jiraIntegrationEnabledFg", true},
                         {"jiraIntegrationDomain", "acme"},
                         {"jiraIntegrationEmail", "me@acme.example"},
                         {"jiraIntegrationApiToken", "x"}}),
       bad("Wrong Jira credential")},
      {"POST", "/projects", admin_, Patched(project, {{"linearIntegrationEnabledFg", true}}), bad("Linear API Token is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"linearIntegrationEnabledFg", true}, {"linearIntegrationApiToken", "x"}}),
       bad("Wrong Linear credential")},
      {"POST", "/projects", admin_, Patched(project, {{"ntfyIntegrationEnabledFg", true}}), bad("Ntfy Service URL is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"ntfyIntegrationEnabledFg", true}, {"ntfyIntegrationServiceUrl", url}}),
       bad("Ntfy Access Token is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"telegramIntegrationEnabledFg", true}}), bad("Telegram API Token is empty")},
      {"POST", "/projects", admin_, Patched(project, {{"youtrackIntegrationEnabledFg", true}}),
       bad("Youtrack Service URL is empty")},
      {"POST", "/projects", admin_,
       Patched(project, {{"youtrackIntegrationEnabledFg", true}, {"youtrackIntegrationServiceUrl", url}}),
       bad("Youtrack API Token is empty")},
      {"POST", "/projects", admin_,
       Patched(project, {{"youtrackIntegrationEnabledFg", true},
                         {"youtrackIntegrationServiceUrl", url},
                         {"youtrackIntegrationApiToken", "x"}}),
       bad("Wrong Youtrack credential")},
      {"PUT", "/projects/web", admin_, {{"name", ""}}, bad("Project name is empty")},
      {"PUT", "/projects/nope", admin_, {{"name", "X"}}, Error("not_found")},
      {"DELETE", "/projects/nope", admin_, nullptr, Error("not_found")},
      {"DELETE", "/projects/busy", admin_, nullptr, forbidden(kActive)},
      {"POST", "/projects", bob_, project, forbidden(kOnlyAdministrator)},
      {"PUT", "/projects/web", demo_, project, forbidden(kDemo)},

      {"GET", "/projectContexts/nope", admin_, nullptr, Error("not_found")},
      {"GET", "/projectContexts/web", bob_, nullptr, forbidden(kManagerRequired)},
      {"PUT", "/projectContexts/web", admin_, {{"constants", Pairs({{"", "x"}})}}, bad("One of the constant names is empty")},
      {"PUT", "/projectContexts/web", admin_, {{"constants", Pairs({{"1A", "x"}})}}, bad("Wrong format for one of the constant names")},
      {"PUT", "/projectContexts/web", bob_, {{"constants", json::array()}}, forbidden(kManagerRequired)},
      {"PUT", "/projectContexts/nope", admin_, {{"constants", json::array()}}, Error("not_found")},
      {"GET", "/projectLightReports/nope", admin_, nullptr, Error("not_found")},

      {"POST", "/tasks", admin_, Patched(task, {{"taskType", "SHELL"}}), bad("Unknown Task type")},
      {"POST", "/tasks", admin_, Patched(task, {{"name", ""}}), bad("Task name is empty")},
      {"POST", "/tasks", admin_, Patched(task, {{"multipleExecutionPolicy", "reject"}}), bad("Multiple execution policy is invalid")},
      {"POST", "/tasks", admin_, Patched(task, param("A", "text")), bad("Invalid task parameter type")},
      {"POST", "/tasks", admin_, Patched(task, param("", "TEXT")), bad("One of the parameter names is empty")},
      {"POST", "/tasks", admin_, Patched(task, param("1A", "TEXT")), bad("Wrong format for one of the parameter names")},
      {"POST", "/tasks", admin_, Patched(task, param("S", "SELECTOR")), bad("Missing selector parameter details")},
      {"POST", "/tasks", admin_, Patched(task, param("S", "SELECTOR", {{"selectorParameter", {{"options", json::array()}}}})),
       bad("Selector option list is empty")},
      {"POST", "/tasks", admin_, Patched(task, param("C", "CHECKBOX")), bad("Missing checkbox parameter details")},
      {"POST", "/tasks", admin_, Patched(task, param("I", "INTEGER")), bad("Missing integer parameter details")},
      {"POST", "/tasks", admin_, Patched(task, param("I", "INTEGER", json::parse(integer))),
       bad("Default value for integer parameter is out of range")},
      {"POST", "/tasks", admin_, Patched(task, param("D", "DATE")), bad("Missing date parameter details")},
      {"POST", "/tasks", admin_, Patched(task, param("D", "DATE", {{"dateParameter", {{"defaultDateType", "NOW"}}}})),
       bad("Invalid default date type")},
      {"POST", "/tasks", admin_, Patched(task, param("T", "TEXT")), bad("Missing text parameter details")},
      {"POST", "/tasks", admin_,
       Patched(task, param("T", "TEXT", {{"textParameter", {{"defaultValue", "too long"}, {"maxLength", 3}}}})),
       bad("Default value for text parameter is too long")},
      {"POST", "/tasks", admin_, Patched(HttpRequestTask("web"), param("T", "TEXT", {{"textParameter", {{"maxLength", 10}}}})), bad("No parameters allowed for this task type")},
      {"POST", "/tasks", admin_, Patched(task, {{"taskNotifierMap", {{"", {{"notifyAtEndFg", true}}}}}}), bad("Notifier is missing")},
      {"POST", "/tasks", admin_, Patched(task, {{"scheduledFg", true}}), bad("Cron expression is empty")},
      {"POST", "/tasks", admin_, Patched(task, {{"scheduledFg", true}, {"cronExpression", "61 * * * *"}}),
       bad("Cron expression is invalid")},
      {"POST", "/tasks", admin_,
       Patched(task, {{"scheduledFg", true}, {"cronExpression", "@daily"}, {"calendarId", "c"}, {"calendarMode", "exclude"}}),
       bad("Calendar mode is invalid")},
      {"POST", "/tasks", admin_, Patched(task, {{"timeout", 5}, {"timeoutDurationUnit", "WEEK"}}), bad("Timout unit is invalid")},
      {"POST", "/tasks", admin_, Patched(task, missing("LOCAL_COMMAND")), bad("Missing local command task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("COMMAND")), bad("Missing command task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("BASH_SCRIPT")), bad("Missing bash script task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("POWERSHELL_SCRIPT")), bad("Missing powershell script task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("ANSIBLE_PLAYBOOK")), bad("Missing ansible playbook task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("SQL_SCRIPT")), bad("Missing sql script task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("SQL_REPORT")), bad("Missing sql report task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("HTTP_REQUEST")), bad("Missing http request task details")},
      {"POST", "/tasks", admin_, Patched(task, missing("WORKFLOW")), bad("Missing workflow task details")},
      {"POST", "/tasks", admin_,
       Patched(task, {{"taskType", "COMMAND"}, {"bashScriptTask", nullptr}, {"commandTask", {{"commandLine", "x"}, {"logOutput", "ALWAYS"}}}}),
       bad("Node Set filter is empty")},
      {"POST", "/tasks", admin_,
       Patched(task, {{"taskType", "SQL_SCRIPT"}, {"bashScriptTask", nullptr}, {"sqlScriptTask", {{"content", "x"}, {"logOutput", "ALWAYS"}}}}),
       bad("Database Set filter is empty")},
      {"POST", "/tasks", admin_, Patched(task, {{"projectId", "nope"}}), bad("Unknown Project Id")},
      {"POST", "/tasks", bob_, task, forbidden(kManagerRequired)},
      {"PUT", "/tasks/" + plain, admin_, Patched(task, {{"taskType", "SHELL"}}), bad("Unknown Task type")},
      {"PUT", "/tasks/" + plain, admin_, Patched(task, {{"name", ""}}), bad("Task name is empty")},
      {"PUT", "/tasks/" + workflow, admin_,
       Patched(workflowTask, {{"workflowTask", {{"childTasks", json::array({json{{"childTaskId", workflow}}})}}}}),
       bad("A workflow cannot contain itself")},
      {"PUT", "/tasks/" + workflow, admin_,
       Patched(workflowTask, {{"workflowTask", {{"childTasks", json::array({json{{"childTaskId", "nope"}}})}}}}),
       bad("Unknown Task Id")},
      {"PUT", "/tasks/" + workflow, admin_,
       Patched(workflowTask,
               {{"workflowTask", {{"childTasks", json::array({json{{"childTaskId", counted}, {"executionParameterMap", {{"COUNT", 11}}}}})}}}}),
       bad("Integer parameter value is out of range")},
      {"PUT", "/tasks/nope", admin_, task, Error("not_found")},
      {"PUT", "/tasks/" + plain, bob_, task, forbidden(kManagerRequired)},
      {"GET", "/tasks/nope", admin_, nullptr, Error("not_found")},
      {"GET", "/taskReports/nope", admin_, nullptr, Error("not_found")},
      {"DELETE", "/tasks/nope", admin_, nullptr, Error("not_found")},
      {"DELETE", "/tasks/" + busy, admin_, nullptr, forbidden(kActive)},
      {"DELETE", "/tasks/" + plain, bob_, nullptr, forbidden(kManagerRequired)},
  });
  // Nothing refused was stored.
  EXPECT_EQ(Call("GET", "/projectReports", admin_, "{}").body["totalCount"], 2);
  // The five tasks from the setup and no more, so none of the refused POSTs left a task behind.
  EXPECT_EQ(Call("GET", "/taskReports", admin_, "{}").body["totalCount"], 5);
  // No constants were set in this test, so an empty list means that the refused names were not
  // stored either.
  EXPECT_EQ(Call("GET", "/projectContexts/web", admin_).body["constants"], json::array());

  // The switches of the command line that turn two kinds off.
  config_->SetDisableLocalCommandTasks(true);
  // Both switches are turned on only after the table, because its rows for these two kinds expect
  // the message about missing details, not the one about an unsupported kind.
  config_->SetDisableAnsiblePlaybookTasks(true);
  // The body is complete and the caller is an administrator, so the switch alone is the reason for
  // the refusal.
  EXPECT_EQ(Call("POST", "/tasks", admin_, LocalCommandTask("web").dump()).body,
            bad("Local command tasks are not supported on this instance"));
  // The details are null here too, yet the unsupported kind is reported: the switch is checked
  // before the details. It also applies to an update that would turn an existing HTTP task into a
  // playbook.
  EXPECT_EQ(Call("PUT", "/tasks/" + plain, admin_, Patched(task, missing("ANSIBLE_PLAYBOOK")).dump()).body,
            bad("Ansible playbook tasks are not supported on this instance"));
}

// TEST_P cases run only for a suite that has been instantiated, so the name given here has to be
// that of the fixture class above.
QUARVEL_STORE_TEST_SUITE(CatalogApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
