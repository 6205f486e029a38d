/*
 * Tests how projects are stored and read: integration settings with encrypted tokens, node and
 * database set filters, list reports with their counters, context constants, and what a delete
 * takes with it. Encryption is passed in as a function, so a token can be followed from the edit
 * through LoadNew or LoadEdit into its encrypted column and back. Tasks and executions are
 * inserted with plain SQL to give the reports something to count. Project updates go through Edit,
 * which loads the edit onto the row just read, since what the edit leaves out may have to be kept
 * from that row.
 */
#include "internal/store/project.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using namespace testrows;

// The result shows both that encryption ran and on which token, as "enc(gh)" does, and a search
// for "enc(" finds any stored token that leaks.
const entity::EncryptFunc kEncrypt = [](const std::string& clear) { return "enc(" + clear + ")"; };

class ProjectStoreTest : public StoreTest {
 protected:
  static void Exec(Store& s, const std::string& sql) {
    s.Write(nullptr, [&](Tx& tx) { tx.Exec(sql); });
  }
  static std::int64_t Count(Store& s, const std::string& sql) {
    return s.Read(nullptr, [&](Tx& tx) { return NamedCount(tx, sql, {}, "count"); });
  }
  // The id doubles as the task's name: both columns bind the same :id parameter.
  static void AddTask(Store& s, const std::string& id, const std::string& projectId) {
    s.Write(nullptr, [&](Tx& tx) {
      tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type) "
              "VALUES (:id, 1, 1, :project, :id, '', false, 'COMMAND')",
              {{"id", id}, {"project", projectId}});
    });
  }
  // Sets no counter itself, yet the project report has to count the row. The status is stored as
  // given, so it must be spelled as in FAILED or RUNNING.
  static void AddExecution(Store& s, const std::string& id, const std::string& taskId, const std::string& status) {
    s.Write(nullptr, [&](Tx& tx) {
      tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status) "
              "VALUES (:id, 1, 1, :task, :status)",
              {{"id", id}, {"task", taskId}, {"status", status}});
    });
  }
  // What the service does on an update: read the row, load the edit, write it.
  static void Edit(Store& s, const std::string& id, const model::ProjectEdit& edit) {
    // The edit must be loaded onto the stored row, not a fresh one: a token the edit leaves out is
    // kept only because its encrypted value is already in the row.
    auto row = ReadProjectEntity(s, tool::Context::Background(), nullptr, id);
    row.LoadEdit(&edit, s.Log(), kEncrypt);
    row.UpdateTs += 1;
    UpdateProjectEntity(s, nullptr, row);
  }
};

// Switches on all seven integrations, each with a token of its own, so a token that lands in the
// wrong column shows up as the wrong text.
model::ProjectEdit EditWithAllIntegrations() {
  model::ProjectEdit e;
  e.name = "Web";
  e.githubIntegrationEnabledFg = true;
  e.githubIntegrationApiToken = "gh";
  e.gitlabIntegrationEnabledFg = true;
  e.gitlabIntegrationInstanceUrl = "https://gitlab.example";
  e.gitlabIntegrationApiToken = "gl";
  e.jiraIntegrationEnabledFg = true;
  e.jiraIntegrationDomain = "example.atlassian.net";
  e.jiraIntegrationEmail = "me@example";
  e.jiraIntegrationApiToken = "ji";
  e.linearIntegrationEnabledFg = true;
  e.linearIntegrationApiToken = "li";
  e.ntfyIntegrationEnabledFg = true;
  e.ntfyIntegrationServiceUrl = "https://ntfy.example";
  e.ntfyIntegrationAccessToken = "nt";
  e.telegramIntegrationEnabledFg = true;
  e.telegramIntegrationApiToken = "tg";
  e.youtrackIntegrationEnabledFg = true;
  e.youtrackIntegrationServiceUrl = "https://yt.example";
  e.youtrackIntegrationApiToken = "yt";
  return e;
}

TEST_P(ProjectStoreTest, IntegrationTokensAreStoredEncryptedAndKeptWithoutANewOne) {
  Store& s = OpenStore();
  model::ProjectNew created;
  // Assigns the edit to the base part of the new project; the id is set separately afterwards.
  static_cast<model::ProjectEdit&>(created) = EditWithAllIntegrations();
  created.projectId = "web";
  // The row starts with an empty id and name, so the values read back below must come from
  // LoadNew.
  auto row = Project("", "");
  row.LoadNew(&created, s.Log(), kEncrypt);
  EXPECT_EQ(row.ProjectId, "web");
  CreateProjectEntity(s, nullptr, row);

  auto read = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(read.EncryptedGithubIntegrationApiToken, "enc(gh)");
  EXPECT_EQ(read.EncryptedGitlabIntegrationApiToken, "enc(gl)");
  EXPECT_EQ(read.EncryptedJiraIntegrationApiToken, "enc(ji)");
  EXPECT_EQ(read.EncryptedLinearIntegrationApiToken, "enc(li)");
  EXPECT_EQ(read.EncryptedNtfyIntegrationAccessToken, "enc(nt)");
  EXPECT_EQ(read.EncryptedTelegramIntegrationApiToken, "enc(tg)");
  EXPECT_EQ(read.EncryptedYoutrackIntegrationApiToken, "enc(yt)");
  EXPECT_EQ(read.JiraIntegrationEmail, "me@example");
  // LoadNew leaves the creation time the row was built with.
  EXPECT_EQ(read.CreationTs, kTs + 500);

  // No token or an empty one keeps the stored token; a new one replaces it.
  model::ProjectEdit keep = EditWithAllIntegrations();
  // The read record holds no token, so a client editing it cannot send the stored one back. That
  // is why a missing or empty token has to mean "keep". Only jira brings a new one, and enc(ji)
  // becomes enc(ji2).
  keep.githubIntegrationApiToken.reset();
  keep.gitlabIntegrationApiToken = "";
  keep.jiraIntegrationApiToken = "ji2";
  // A setting follows another rule than a token: left out of the edit, it is cleared and not kept.
  keep.gitlabIntegrationInstanceUrl.reset();  // enabled without its URL: NULL
  Edit(s, "web", keep);
  read = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(read.EncryptedGithubIntegrationApiToken, "enc(gh)");
  EXPECT_EQ(read.EncryptedGitlabIntegrationApiToken, "enc(gl)");
  EXPECT_EQ(read.EncryptedJiraIntegrationApiToken, "enc(ji2)");
  EXPECT_TRUE(read.GitlabIntegrationEnabledFg);
  EXPECT_FALSE(read.GitlabIntegrationInstanceUrl);

  // Disabling clears settings and token; enabling again without a token leaves it NULL.
  model::ProjectEdit off = keep;
  // The edit still holds the youtrack URL and the token "yt", so this also shows that the disabled
  // flag wins over values sent along with it.
  off.youtrackIntegrationEnabledFg = false;
  Edit(s, "web", off);
  read = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_FALSE(read.YoutrackIntegrationEnabledFg);
  EXPECT_FALSE(read.YoutrackIntegrationServiceUrl);
  EXPECT_FALSE(read.EncryptedYoutrackIntegrationApiToken);
  off.youtrackIntegrationEnabledFg = true;
  // A stored token would be kept when the edit has none, so the NULL below proves that disabling
  // really erased it. The URL returns because the edit still carries it.
  off.youtrackIntegrationApiToken.reset();
  Edit(s, "web", off);
  read = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_TRUE(read.YoutrackIntegrationEnabledFg);
  EXPECT_EQ(read.YoutrackIntegrationServiceUrl, "https://yt.example");
  EXPECT_FALSE(read.EncryptedYoutrackIntegrationApiToken);

  // No token reaches the read record.
  const model::Project project = read.Fill();
  EXPECT_TRUE(project.githubIntegrationEnabledFg);
  EXPECT_EQ(project.jiraIntegrationDomain, "example.atlassian.net");
  // Searching the whole serialized record covers all the tokens at once, since each stored one was
  // made by kEncrypt.
  const std::string json = model::ToJson(project);
  EXPECT_EQ(json.find("enc("), std::string::npos) << json;
}

TEST_P(ProjectStoreTest, AFailedEncryptionIsLoggedAndStopsTheLoad) {
  Store& s = OpenStore();
  // Fails for the telegram token only and encrypts the others, so the point where the load stops
  // is known.
  const entity::EncryptFunc failing = [](const std::string& clear) -> entity::EncryptedSecret {
    if (clear == "tg") throw Error(serviceerror::ErrEncryptSecret);
    return "enc(" + clear + ")";
  };
  auto row = Project("web", "Web");
  const model::ProjectEdit edit = EditWithAllIntegrations();
  try {
    // LoadEdit changes the row as it goes and does not undo that on a failure. After a throw the
    // row is half loaded and must not be written; in Edit the exception leaves before
    // UpdateProjectEntity is reached.
    row.LoadEdit(&edit, s.Log(), failing);
    FAIL() << "the failure was not reported";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrEncryptSecret));
  }
  EXPECT_NE(log_.find("Unable to encrypt telegram api token"), std::string::npos) << log_;
  EXPECT_EQ(row.EncryptedYoutrackIntegrationApiToken, "enc(yt)");  // before telegram
  EXPECT_FALSE(row.NtfyIntegrationEnabledFg);                      // after it: not loaded
}

TEST_P(ProjectStoreTest, SetFilterFlagsAndRows) {
  Store& s = OpenStore();
  AddProject(s, "web", "Web");
  model::ProjectEdit edit;
  edit.name = "Web";
  // An empty filter is still a filter. Its presence must be stored apart from its names, or it
  // would read back as no filter at all.
  edit.nodeSetFilter = model::NodeSetFilter{};
  Edit(s, "web", edit);
  auto project = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web").Fill();
  ASSERT_TRUE(project.nodeSetFilter);
  EXPECT_TRUE(project.nodeSetFilter->names.empty());
  EXPECT_FALSE(project.databaseSetFilter);

  CreateProjectNodeFilterNodeNameEntity(s, nullptr, {"web", "n1", "I"});
  CreateProjectNodeFilterTagNameEntity(s, nullptr, {"web", "prod", "E"});
  CreateProjectDatabaseFilterDatabaseNameEntity(s, nullptr, {"web", "db1", "I"});
  // The tag "prod" may stand in both the node and the database table, as each keeps its own rows.
  CreateProjectDatabaseFilterTagNameEntity(s, nullptr, {"web", "prod", "I"});
  // A name stands once per table, include or exclude.
  EXPECT_THROW(CreateProjectNodeFilterNodeNameEntity(s, nullptr, {"web", "n1", "E"}), std::exception);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM project_node_filter_tag_name WHERE relation_type = 'E'"), 1);

  // The node rows inserted above must not bring the filter back: whether a project has one follows
  // from the edit, not from its rows.
  edit.nodeSetFilter.reset();
  edit.databaseSetFilter = model::DatabaseSetFilter{};
  Edit(s, "web", edit);
  project = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web").Fill();
  EXPECT_FALSE(project.nodeSetFilter);
  EXPECT_TRUE(project.databaseSetFilter);
}

TEST_P(ProjectStoreTest, SetFilterListsAreReadByNameAndReplacedWhole) {
  Store& s = OpenStore();
  AddProject(s, "web", "Web");
  AddProject(s, "api", "Api");
  model::NodeSetFilter nodes;
  // The names are given out of order on purpose, to be told apart from the sorted lists that the
  // reads return.
  nodes.names = {"n2", "n1"};
  nodes.tagNames = {"zone-b", "zone-a"};
  nodes.excludedNames = {"n9", "n3"};
  nodes.excludedTagNames = {"old"};
  model::DatabaseSetFilter databases;
  databases.names = {"db2", "db1"};
  databases.excludedTagNames = {"test", "dev"};
  ReplaceProjectNodeSetFilter(s, nullptr, "web", nodes);
  ReplaceProjectDatabaseSetFilter(s, nullptr, "web", databases);
  // The same filter under a second project shows later that replacing web's rows leaves those of
  // api alone.
  ReplaceProjectNodeSetFilter(s, nullptr, "api", nodes);

  model::NodeSetFilter sortedNodes;
  sortedNodes.names = {"n1", "n2"};
  sortedNodes.tagNames = {"zone-a", "zone-b"};
  sortedNodes.excludedNames = {"n3", "n9"};
  sortedNodes.excludedTagNames = {"old"};
  EXPECT_EQ(ReadProjectNodeSetFilter(s, nullptr, "web"), sortedNodes);
  model::DatabaseSetFilter sortedDatabases;
  sortedDatabases.names = {"db1", "db2"};
  sortedDatabases.excludedTagNames = {"dev", "test"};
  EXPECT_EQ(ReadProjectDatabaseSetFilter(s, nullptr, "web"), sortedDatabases);

  // A replacement drops every earlier row of that project and kind only.
  model::NodeSetFilter other;
  // n1 was an included name of web until now. Excluding it works only if the old rows go before
  // the new ones come, because a name may stand only once in the table.
  other.excludedNames = {"n1"};
  ReplaceProjectNodeSetFilter(s, nullptr, "web", other);
  EXPECT_EQ(ReadProjectNodeSetFilter(s, nullptr, "web"), other);
  EXPECT_EQ(ReadProjectNodeSetFilter(s, nullptr, "api"), sortedNodes);
  EXPECT_EQ(ReadProjectDatabaseSetFilter(s, nullptr, "web"), sortedDatabases);
  // std::nullopt removes the rows and adds none. The read then returns an empty filter, so it
  // cannot tell "no filter" from an empty one; the project's own record does that.
  ReplaceProjectDatabaseSetFilter(s, nullptr, "web", std::nullopt);
  EXPECT_EQ(ReadProjectDatabaseSetFilter(s, nullptr, "web"), model::DatabaseSetFilter{});

  // A name both included and excluded is refused, and the transaction keeps the old rows.
  model::NodeSetFilter clash;
  clash.names = {"n5"};
  clash.excludedNames = {"n5"};
  {
    // The old rows are removed before the clash shows, so removal and insertion have to share a
    // transaction. Leaving the block without a commit undoes both, and web still has the filter
    // that excludes n1.
    const auto tx = s.BeginTxn();
    EXPECT_THROW(ReplaceProjectNodeSetFilter(s, tx.get(), "web", clash), std::exception);
  }
  EXPECT_EQ(ReadProjectNodeSetFilter(s, nullptr, "web"), other);
}

TEST_P(ProjectStoreTest, ProjectListCountersScopingAndPaging) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  AddInternalUser(s, "u2", "Bob");
  auto tools = Project("tools", "My Dev Tools");
  // Switched on so that the list row, which leaves integrations out, differs from the light
  // report, which carries them.
  tools.TelegramIntegrationEnabledFg = true;
  CreateProjectEntity(s, nullptr, tools);
  AddProject(s, "dev", "DEVELOPMENT");
  AddProject(s, "ops", "Operations");
  AddTask(s, "t1", "tools");
  AddTask(s, "t2", "tools");
  AddExecution(s, "e1", "t1", "FAILED");
  AddExecution(s, "e2", "t1", "RUNNING");
  AddExecution(s, "e3", "t2", "DONE");
  // Written without a direct or team role behind it: the scoped reads below depend on this table
  // alone.
  Exec(s, "INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('tools', 'u1', 'EXECUTOR')");
  const tool::Context ctx;

  auto all = ReadProjectReportEntities(s, ctx, nullptr, {}, std::nullopt, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ProjectId, "dev");  // by name
  // The order follows the names DEVELOPMENT, My Dev Tools and Operations. By id, ops would come
  // before tools.
  EXPECT_EQ(all[1].ProjectId, "tools");
  const model::ProjectReport toolsReport = all[1].Fill();
  EXPECT_EQ(toolsReport.taskCount, 2);
  ASSERT_TRUE(toolsReport.executionStat);
  // e1 and e2 of task t1 and e3 of t2 make 3. The DONE one counts only in the total, beside one
  // failed and one running.
  EXPECT_EQ(toolsReport.executionStat->executionCount, 3);
  EXPECT_EQ(toolsReport.executionStat->failedExecutionCount, 1);
  EXPECT_EQ(toolsReport.executionStat->runningExecutionCount, 1);
  EXPECT_FALSE(toolsReport.projectRole);
  EXPECT_FALSE(toolsReport.telegramIntegrationEnabledFg);  // list rows carry no integration
  EXPECT_EQ(toolsReport.creationTs, kTs + 500);
  const model::ProjectReport empty = all[0].Fill();
  EXPECT_EQ(empty.taskCount, 0);
  // A project without tasks still gets statistics, filled with zeros. They are absent only when
  // the read is told to leave them out, as the next one is.
  ASSERT_TRUE(empty.executionStat);
  EXPECT_EQ(empty.executionStat->executionCount, 0);

  const auto off = ReadProjectReportEntities(s, ctx, nullptr, {}, std::nullopt, true);
  ASSERT_EQ(off.size(), 3u);
  EXPECT_FALSE(off[1].Fill().executionStat);
  // The last argument drops the execution statistics only; the tasks are still counted.
  EXPECT_EQ(off[1].TaskCount, 2);

  // A scoped caller sees only its projects, with its role; without any role, nothing.
  const auto mine = ReadProjectReportEntities(s, ctx, nullptr, {}, "u1", false);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].ProjectRole, model::ProjectRole::Executor);
  EXPECT_EQ(mine[0].ExecutionCount, 3);
  EXPECT_EQ(ReadProjectReportEntityCount(s, ctx, nullptr, {}, "u1"), 1);
  EXPECT_TRUE(ReadProjectReportEntities(s, ctx, nullptr, {}, "u2", false).empty());
  EXPECT_EQ(ReadProjectReportEntityCount(s, ctx, nullptr, {}, "u2"), 0);

  // The light report carries the integration flags and the caller's role.
  const model::ProjectLightReport light = ReadProjectLightReportEntity(s, tool::Context::Background(), nullptr, "tools", "u1").Fill();
  EXPECT_TRUE(light.telegramIntegrationEnabledFg);
  EXPECT_EQ(light.projectRole, model::ProjectRole::Executor);
  // With no user given there is no role to report, and the project is found without one.
  EXPECT_FALSE(ReadProjectLightReportEntity(s, tool::Context::Background(), nullptr, "tools", std::nullopt).ProjectRole);
  // u2 exists but has no role in tools. It gets the same error as for a project that does not
  // exist, so the answer does not reveal which ids are taken.
  for (const auto& [project, user] : std::vector<std::pair<std::string, std::string>>{{"tools", "u2"}, {"missing", "u1"}}) {
    try {
      ReadProjectLightReportEntity(s, tool::Context::Background(), nullptr, project, user);
      ADD_FAILURE() << project << " " << user;
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
    }
  }

  std::vector<ListCase<model::ProjectFilter>> cases(5);
  cases[0] = {"search", {}, {"dev", "tools"}};
  // Finds DEVELOPMENT and My Dev Tools: the search ignores case and matches anywhere in the name.
  cases[0].filter.projectNameSearch = "dev";
  cases[1] = {"underscore matches any character", {}, {"dev", "tools", "ops"}};
  // The search text acts as a pattern, so "_" finds all three projects though none of the names
  // contains an underscore.
  cases[1].filter.projectNameSearch = "_";
  cases[2] = {"id", {}, {"ops"}};
  cases[2].filter.projectId = "ops";
  cases[3] = {"offset without limit", {}, {"ops"}};
  // In name order the projects are dev, tools, ops, so skipping two leaves ops.
  cases[3].filter.offset = 2;
  cases[4] = {"limit", {}, {"dev", "tools"}};
  cases[4].filter.limit = 2;
  ExpectListCases(
      cases, 3, [&](const model::ProjectFilter& f) { return ReadProjectReportEntities(s, ctx, nullptr, f, std::nullopt, false); },
      [&](const model::ProjectFilter& f) { return ReadProjectReportEntityCount(s, ctx, nullptr, f, std::nullopt); },
      [](const entity::ProjectReportEntity& r) { return r.ProjectId; });

  const tool::Context ended = tool::Context::WithCancel(ctx);
  // Cancelled before the first call, so each of the three reads has to notice it and throw instead
  // of returning rows.
  ended.Cancel();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { ReadProjectReportEntities(s, ended, nullptr, {}, std::nullopt, false); },
           [&] { ReadProjectReportEntityCount(s, ended, nullptr, {}, std::nullopt); },
           [&] { ReadProjectEntities(s, ended, nullptr); }}) {
    try {
      call();
      ADD_FAILURE() << "a cancelled read ran";
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrAborted));
    }
  }
}

TEST_P(ProjectStoreTest, ConstantsCreatorAndDelete) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  auto web = Project("web", "Web");
  web.UserId = "u1";
  CreateProjectEntity(s, nullptr, web);
  AddProject(s, "api", "Api");
  EXPECT_THROW(AddProject(s, "web2", "Web"), std::exception);  // names are unique

  auto context = ReadProjectContextEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(context.UpdateTs, kTs + 500);
  // Constants stay absent until they are first set, and Fill turns that into an empty map.
  EXPECT_FALSE(context.Constants);
  EXPECT_TRUE(context.Fill().constants.empty());
  model::ProjectContextEdit constants;
  constants.constants = {{"ENV", "prod"}, {"REGION", "eu"}};
  context.LoadEdit(&constants);
  // The constants have an update time of their own: it moves to kTs + 600 here, while the project
  // row read below still shows kTs + 500.
  context.UpdateTs = kTs + 600;
  UpdateProjectContextEntity(s, nullptr, context);
  const model::ProjectContext readContext = ReadProjectContextEntity(s, tool::Context::Background(), nullptr, "web").Fill();
  EXPECT_EQ(readContext.constants, constants.constants);
  EXPECT_EQ(readContext.updateTs, kTs + 600);

  // A project update leaves the constants, the creator and the creation time alone.
  auto row = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(row.UpdateTs, kTs + 500);  // the constants' change did not touch it
  // The three fields spoiled here must not reach the table. Otherwise a caller writing back an
  // older row would wipe constants that UpdateProjectContextEntity had stored in the meantime.
  row.UserId.reset();
  row.ContextConstants.reset();
  row.CreationTs = 1;
  row.Description = "changed";
  UpdateProjectEntity(s, nullptr, row);
  row = ReadProjectEntity(s, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(row.UserId, "u1");
  EXPECT_TRUE(row.ContextConstants);
  EXPECT_EQ(row.CreationTs, kTs + 500);
  EXPECT_EQ(row.Description, "changed");

  const auto every = ReadProjectEntities(s, tool::Context(), nullptr);
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[0].ProjectId, "api");

  AddTask(s, "t1", "web");
  // The execution names only its task, so deleting the project has to reach it through the task.
  AddExecution(s, "e1", "t1", "DONE");
  Exec(s, "INSERT INTO project_user (project_id, user_id, project_role, creation_ts, update_ts) VALUES ('web', 'u1', 'VIEWER', 1, 1)");
  Exec(s, "INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('web', 'u1', 'VIEWER')");
  CreateProjectNodeFilterNodeNameEntity(s, nullptr, {"web", "n1", "I"});
  DeleteProjectEntity(s, nullptr, "web");
  // The second delete finds no row and must pass without an error.
  DeleteProjectEntity(s, nullptr, "web");
  // The counts cover whole tables; zero is right because rows were added for web alone.
  for (const char* table : {"task", "execution", "project_user", "project_effective_user", "project_node_filter_node_name"})
    EXPECT_EQ(Count(s, std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(Count(s, "SELECT count(*) FROM project"), 1);
  // Deleting the creator keeps the project.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("DELETE FROM \"user\" WHERE user_id = 'u1'"); });
  EXPECT_EQ(Count(s, "SELECT count(*) FROM project"), 1);
}

QUARVEL_STORE_TEST_SUITE(ProjectStoreTest);

}  // namespace
}  // namespace quarvel::store
