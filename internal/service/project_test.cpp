/*
 * Tests how the service validates, stores, caches, reads and deletes projects. Plain tests call
 * the id and edit checks directly with no store, while the parameterised ones go through a fixture
 * that opens a service and points its tracker addresses at a loopback server. Small functions fill
 * a project edit with one integration's settings, and the same functions serve the validation
 * table, the live credential checks and the storage tests. Results are judged from the returned
 * models, from rows read straight from the store, from the cache and from the captured log.
 */
#include "internal/service/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/service/project_cache.h"
#include "internal/service/secret.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/project.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/workspace_test_rows.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::CountRows;
using store::tasktest::ExpectSentinel;

// The four issue trackers and GitHub on one loopback server; each answers 200 only to its own
// header carrying the token "<tracker>-good".
class FakeTrackers {
 public:
  // The handlers capture this to record requests, so the object has to stay at one address while
  // the server runs. Routes are registered before Start.
  FakeTrackers() {
    // Builds one handler per tracker. The header name is kept as a bare pointer, which holds
    // because callers pass string literals; the expected value is copied into the handler.
    const auto answer = [this](const char* header, std::string good) {
      return [this, header, good](const httplib::Request& req, httplib::Response& res) {
        server_.Record(req);
        res.status = req.get_header_value(header) == good ? 200 : 401;
      };
    };
    server_->Get("/user", answer("Authorization", "Bearer github-good"));
    server_->Get("/api/v4/user", answer("PRIVATE-TOKEN", "gitlab-good"));
    // Basic authentication encodes "email:token", so the email here has to match the one kJira
    // sets, or the good token would be refused.
    server_->Get("/rest/api/3/myself", answer("Authorization", "Basic " + tool::Base64Encode("me@acme.example:jira-good")));
    server_->Get("/api/users/me", answer("Authorization", "Bearer youtrack-good"));
    // This route tells a good token from a bad one by the body, not by the status: a refusal is a
    // JSON "errors" list. The token is expected bare, without "Bearer".
    server_->Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      res.set_content(req.get_header_value("Authorization") == "linear-good"
                          ? R"({"data":{"viewer":{"id":"u1","name":"Me","email":"me@acme.example"}}})"
                          : R"({"errors":[{"message":"Authentication required"}]})",
                      "application/json");
    });
    server_.Start();
  }
  // Only trackers whose address comes from the service are redirected here. GitLab and YouTrack
  // take their address from the project, so their tests pass Url() through the Enable function
  // instead.
  void PointAt(Service& s) {
    s.issueTrackerEndpoints.githubApiUrl = server_.Url();
    s.issueTrackerEndpoints.linearGraphqlUrl = server_.Url() + "/graphql";
    s.issueTrackerEndpoints.jiraCloudScheme = "http";
    s.issueTrackerEndpoints.jiraCloudDomain = "localhost:" + std::to_string(server_.Port());
  }
  std::string Url() const { return server_.Url(); }

 private:
  test::FakeHttpServer server_;
};

// Enables one integration with its settings (pointing at url) and the token.
using Enable = std::function<void(model::ProjectEdit&, const std::string& url, const std::optional<std::string>& token)>;

// The url parameter is unnamed because the project holds no address for this tracker; passing one
// has no effect.
const Enable kGithub = [](model::ProjectEdit& e, const std::string&, const std::optional<std::string>& token) {
  e.githubIntegrationEnabledFg = true;
  e.githubIntegrationApiToken = token;
};
const Enable kGitlab = [](model::ProjectEdit& e, const std::string& url, const std::optional<std::string>& token) {
  e.gitlabIntegrationEnabledFg = true;
  // The added slash makes the tests cover an address that ends in one: the check must still reach
  // "/api/v4/user", and the stored value must keep the slash.
  e.gitlabIntegrationInstanceUrl = url + "/";
  e.gitlabIntegrationApiToken = token;
};
// Fills in valid settings whatever url is passed, so a case that needs a missing domain or email
// has to clear it afterwards.
const Enable kJira = [](model::ProjectEdit& e, const std::string&, const std::optional<std::string>& token) {
  e.jiraIntegrationEnabledFg = true;
  e.jiraIntegrationDomain = "acme";
  e.jiraIntegrationEmail = "me@acme.example";
  e.jiraIntegrationApiToken = token;
};
const Enable kLinear = [](model::ProjectEdit& e, const std::string&, const std::optional<std::string>& token) {
  e.linearIntegrationEnabledFg = true;
  e.linearIntegrationApiToken = token;
};
const Enable kYoutrack = [](model::ProjectEdit& e, const std::string& url, const std::optional<std::string>& token) {
  e.youtrackIntegrationEnabledFg = true;
  e.youtrackIntegrationServiceUrl = url;
  e.youtrackIntegrationApiToken = token;
};
const Enable kNtfy = [](model::ProjectEdit& e, const std::string& url, const std::optional<std::string>& token) {
  e.ntfyIntegrationEnabledFg = true;
  e.ntfyIntegrationServiceUrl = url;
  e.ntfyIntegrationAccessToken = token;
};

// Passes only for a uniqueness error from the store. ADD_FAILURE does not throw by default, so a
// call that succeeds is reported once; an exception of another type leaves the function and fails
// the test.
void ExpectUniqueViolation(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const store::SqlError& e) {
    EXPECT_EQ(e.Class(), store::SqlErrorClass::UniqueViolation) << e.Text();
  }
}

// Sets just the id and the name, the base that the tests extend with integrations, timeouts or
// filters.
model::ProjectNew NewProject(const std::string& id, const std::string& name) {
  model::ProjectNew p;
  p.projectId = id;
  p.name = name;
  return p;
}

// Gives each parameterised test its own fake trackers and an opened service, with shortcuts to
// look at stored rows behind the service's back.
class ProjectServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be tested here before
    // a service is opened.
    if (IsSkipped()) return;
    // Encryption is selected before the service is opened, and the trackers are set last because
    // PointAt writes into the opened service.
    UseAesSecretEncryption();
    s_ = &OpenService();
    trackers_.PointAt(*s_);
  }
  // Reads the stored entity rather than the model, so tokens appear in their encrypted form.
  entity::ProjectEntity Row(const model::ProjectId& id) { return store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, id); }
  void Exec(const std::function<void(store::Tx&)>& f) { store_->Write(nullptr, f); }
  std::int64_t Count(const std::string& sql) {
    return store_->Read(nullptr, [&](store::Tx& tx) { return CountRows(tx, sql); });
  }

  FakeTrackers trackers_;
  // Not owned here; null until SetUp has opened the service, and still null in a skipped test.
  Service* s_ = nullptr;
};

TEST(ProjectIdTest, LowerCaseLettersAndDigitsInGroupsJoinedBySingleHyphens) {
  // Groups may not be empty, which rules out "my--project" (nothing between the hyphens), "-my",
  // "my-" and a lone "-". A single character such as "0" is already a full id.
  for (const char* good : {"my-awesome-project", "a", "0", "web2-api-3"}) EXPECT_TRUE(IsValidProjectId(good)) << good;
  for (const char* bad : {"", "My-project", "my_project", "my--project", "-my", "my-", "-", "my project", "é"})
    EXPECT_FALSE(IsValidProjectId(bad)) << bad;
}

TEST(CheckProjectTest, MessagesInOrderAndNormalisedValues) {
  struct Case {
    const char* name;
    std::function<void(model::ProjectEdit&)> change;
    const Sentinel* refusal;  // null: accepted
  };
  // Needed because kGitlab appends a slash: given "" it stores "/", which is not empty. The case
  // for a missing URL therefore overwrites the value after kGitlab has run.
  const auto url = [](model::ProjectEdit& e, const std::optional<std::string>& value) {
    e.gitlabIntegrationInstanceUrl = value;
  };
  // Except for the name and unit cases, the refusals switch on one integration and leave out one
  // required value. Two spaces count as a name, since only the empty string is refused, and an
  // unknown unit matters only when a timeout is set.
  const Case cases[] = {
      {"empty name", [](auto& e) { e.name = ""; }, &ErrProjectNameEmpty},
      {"blank name", [](auto& e) { e.name = "  "; }, nullptr},
      {"unknown unit", [](auto& e) { e.timeout = 5, e.timeoutDurationUnit = model::DurationUnit::Unknown; }, &ErrTimoutUnitInvalid},
      {"unknown unit without timeout", [](auto& e) { e.timeoutDurationUnit = model::DurationUnit::Unknown; }, nullptr},
      {"github without token", [](auto& e) { kGithub(e, "", std::nullopt); }, &ErrGithubAPITokenEmpty},
      {"github with empty token", [](auto& e) { kGithub(e, "", ""); }, &ErrGithubAPITokenEmpty},
      {"gitlab without url", [&](auto& e) { kGitlab(e, "", "t"), url(e, ""); }, &ErrGitlabInstanceURLEmpty},
      {"gitlab without token", [](auto& e) { kGitlab(e, "u", std::nullopt); }, &ErrGitlabAPITokenEmpty},
      {"jira without domain", [](auto& e) { kJira(e, "", "t"), e.jiraIntegrationDomain.reset(); }, &ErrJiraDomainEmpty},
      {"jira without email", [](auto& e) { kJira(e, "", "t"), e.jiraIntegrationEmail = ""; }, &ErrJiraEmailEmpty},
      {"jira without token", [](auto& e) { kJira(e, "", ""); }, &ErrJiraAPITokenEmpty},
      {"linear without token", [](auto& e) { kLinear(e, "", std::nullopt); }, &ErrLinearAPITokenEmpty},
      {"ntfy without url", [](auto& e) { kNtfy(e, "", "t"); }, &ErrNtfyServiceURLEmpty},
      {"ntfy without token", [](auto& e) { kNtfy(e, "u", ""); }, &ErrNtfyAccessTokenEmpty},
      {"telegram without token", [](auto& e) { e.telegramIntegrationEnabledFg = true; }, &ErrTelegramAPITokenEmpty},
      {"youtrack without url", [](auto& e) { kYoutrack(e, "", "t"); }, &ErrYoutrackServiceURLEmpty},
      {"youtrack without token", [](auto& e) { kYoutrack(e, "u", std::nullopt); }, &ErrYoutrackAPITokenEmpty},
      {"disabled integrations need nothing", [](auto& e) { e.githubIntegrationApiToken = ""; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh edit with a valid name, so the change is the only possible
    // cause of a refusal. The null second argument means there is no stored project whose token
    // could be kept.
    model::ProjectEdit e;
    e.name = "Web";
    c.change(e);
    if (c.refusal != nullptr) ExpectSentinel(*c.refusal, {[&] { checkProject(e, nullptr); }});
    else EXPECT_NO_THROW(checkProject(e, nullptr));
  }

  // checkProject also rewrites the edit in place. A timeout of 30 without a unit becomes 30
  // seconds, and a retention period of -5 is raised to 0.
  model::ProjectEdit e;
  e.name = "Web";
  e.timeout = 30;
  e.executionRetentionPeriod = -5;
  checkProject(e, nullptr);
  EXPECT_EQ(e.timeoutDurationUnit, model::DurationUnit::Second);
  EXPECT_EQ(e.executionRetentionPeriod, 0);
  // The reverse case: a unit without a timeout is dropped, and a retention period of 20000 is
  // lowered to 10000.
  e.timeout.reset();
  e.timeoutDurationUnit = model::DurationUnit::Hour;
  e.executionRetentionPeriod = 20000;
  checkProject(e, nullptr);
  EXPECT_FALSE(e.timeoutDurationUnit);
  EXPECT_EQ(e.executionRetentionPeriod, 10000);

  // A stored project with the integration enabled keeps its token; the settings stay required.
  entity::ProjectEntity stored;
  stored.GitlabIntegrationEnabledFg = true;
  model::ProjectEdit kept;
  kept.name = "Web";
  kGitlab(kept, "u", std::nullopt);
  EXPECT_NO_THROW(checkProject(kept, &stored));
  kept.gitlabIntegrationInstanceUrl.reset();
  ExpectSentinel(ErrGitlabInstanceURLEmpty, {[&] { checkProject(kept, &stored); }});
  // The allowance holds per integration. The stored project has only GitLab enabled, so leaving
  // out the GitHub token is still refused.
  model::ProjectEdit other;
  other.name = "Web";
  kGithub(other, "", std::nullopt);
  ExpectSentinel(ErrGithubAPITokenEmpty, {[&] { checkProject(other, &stored); }});
}

TEST_P(ProjectServiceTest, SuppliedTokensAreCheckedLiveAndNeverLogged) {
  // The name is both the trace label and the token prefix: "gitlab" gives "gitlab-good", which
  // FakeTrackers accepts, and "gitlab-wrong", which it refuses.
  struct Tracker {
    const char* name;
    Enable enable;
    const Sentinel& refusal;
    bool selfHosted;  // the project gives its address
  };
  const Tracker trackers[] = {
      {"github", kGithub, ErrWrongGithubCredential, false}, {"gitlab", kGitlab, ErrWrongGitlabCredential, true},
      {"jira", kJira, ErrWrongJiraCredential, false},       {"linear", kLinear, ErrWrongLinearCredential, false},
      {"youtrack", kYoutrack, ErrWrongYoutrackCredential, true},
  };
  for (const Tracker& t : trackers) {
    SCOPED_TRACE(t.name);
    // One edit is reused for all steps of a tracker; each enable call overwrites the settings and
    // the token of the step before.
    model::ProjectEdit e;
    e.name = "Web";
    t.enable(e, trackers_.Url(), std::string(t.name) + "-good");
    EXPECT_NO_THROW(precheckProject(*s_, e));
    t.enable(e, trackers_.Url(), std::string(t.name) + "-wrong");
    ExpectSentinel(t.refusal, {[&] { precheckProject(*s_, e); }});
    // An unreachable tracker is a wrong credential too.
    t.enable(e, "http://127.0.0.1:1", std::string(t.name) + "-wrong");
    // Limited to self-hosted trackers because the others ignore the url passed to enable. They
    // would still reach the fake server and be refused for the token, proving nothing about an
    // unreachable address.
    if (t.selfHosted) ExpectSentinel(t.refusal, {[&] { precheckProject(*s_, e); }});
    // An omitted token is not checked (it is the stored one).
    t.enable(e, trackers_.Url(), std::nullopt);
    EXPECT_NO_THROW(precheckProject(*s_, e));
  }
  // Finding these messages first shows that failures do reach the captured log, which gives the
  // two absence checks below their meaning. The tracker tokens end in "-good" or "-wrong", so two
  // searches cover them.
  EXPECT_NE(log_.find("Unable to check Github Credential"), std::string::npos);
  EXPECT_NE(log_.find("Unable to check Youtrack Credential"), std::string::npos);
  EXPECT_EQ(log_.find("-wrong"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("-good"), std::string::npos) << log_;

  // ntfy and Telegram are not checked; a wrong token is reported before a wrong id.
  model::ProjectNew p = NewProject("Bad_Id", "Web");
  // The address is unreachable on purpose: getting the id error instead of a credential error
  // shows that it did not matter.
  kNtfy(p, "http://127.0.0.1:1", "ntfy-token");
  p.telegramIntegrationEnabledFg = true;
  p.telegramIntegrationApiToken = "bot-token";
  ExpectSentinel(ErrProjectIdInvalid, {[&] { CreateProject(*s_, p, ""); }});
  // The id is still invalid, yet adding a wrong GitHub token changes the refusal. That fixes the
  // order: credentials first, then the id.
  kGithub(p, "", "github-wrong");
  ExpectSentinel(ErrWrongGithubCredential, {[&] { CreateProject(*s_, p, ""); }});
}

TEST_P(ProjectServiceTest, TokensAreStoredEncryptedAndKeptUntilTheIntegrationIsDisabled) {
  model::ProjectNew p = NewProject("my-awesome-project", "Web");
  kGithub(p, "", "github-good");
  kGitlab(p, trackers_.Url(), "gitlab-good");
  kNtfy(p, "https://ntfy.example", "ntfy-token");
  const model::Project created = CreateProject(*s_, p, "");
  // Creation stamps one time on all three fields: creation, update and, in the row, the context
  // update.
  EXPECT_EQ(created.creationTs, created.updateTs);
  EXPECT_EQ(created.gitlabIntegrationInstanceUrl, trackers_.Url() + "/");
  EXPECT_EQ(Row(p.projectId).ContextUpdateTs, created.creationTs);

  // Kept as a snapshot for the comparison after the update. The table below holds references into
  // it, so it must be a named variable that outlives the loop.
  const entity::ProjectEntity row = Row(p.projectId);
  const struct {
    const std::optional<entity::EncryptedSecret>& stored;
    const char* clear;
  } tokens[] = {{row.EncryptedGithubIntegrationApiToken, "github-good"},
                {row.EncryptedGitlabIntegrationApiToken, "gitlab-good"},
                {row.EncryptedNtfyIntegrationAccessToken, "ntfy-token"}};
  for (const auto& t : tokens) {
    // Fatal assertion, because the next lines dereference the optional.
    ASSERT_TRUE(t.stored) << t.clear;
    EXPECT_EQ(t.stored->find(t.clear), std::string::npos);
    EXPECT_EQ(DecryptSecret(*s_, *t.stored), t.clear);
  }
  // An integration that was never enabled has no token at all, not an encrypted empty one.
  EXPECT_FALSE(row.EncryptedJiraIntegrationApiToken);

  // Omitted tokens stay; a disabled integration loses its settings and token.
  model::ProjectEdit edit = p;
  // Assigning p to a ProjectEdit drops the id, which UpdateProject takes separately. The GitHub
  // token is absent and the ntfy token is empty; both must mean "keep the stored one".
  edit.githubIntegrationApiToken.reset();
  edit.gitlabIntegrationEnabledFg = false;
  edit.ntfyIntegrationAccessToken = "";
  const model::Project updated = UpdateProject(*s_, p.projectId, edit);
  // Not strictly greater, since both writes may fall within the same clock tick.
  EXPECT_GE(updated.updateTs, created.updateTs);
  EXPECT_EQ(updated.creationTs, created.creationTs);
  EXPECT_FALSE(updated.gitlabIntegrationInstanceUrl);
  const entity::ProjectEntity kept = Row(p.projectId);
  // Compares the encrypted values themselves, so the stored tokens have to survive the update
  // exactly as they were.
  EXPECT_EQ(kept.EncryptedGithubIntegrationApiToken, row.EncryptedGithubIntegrationApiToken);
  EXPECT_EQ(kept.EncryptedNtfyIntegrationAccessToken, row.EncryptedNtfyIntegrationAccessToken);
  EXPECT_FALSE(kept.EncryptedGitlabIntegrationApiToken);
  EXPECT_FALSE(kept.GitlabIntegrationInstanceUrl);

  // Enabled again later, it needs a token again.
  edit.githubIntegrationEnabledFg = false;
  // Disabling clears the stored token. The edit's own token was reset above, so enabling again
  // finds neither a supplied nor a stored one.
  UpdateProject(*s_, p.projectId, edit);
  edit.githubIntegrationEnabledFg = true;
  ExpectSentinel(ErrGithubAPITokenEmpty, {[&] { UpdateProject(*s_, p.projectId, edit); }});
  // p still carries good tokens for its integrations, so the unknown id is the only thing left to
  // refuse.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateProject(*s_, "nope", p); }, [&] { ReadProject(*s_, tool::Context::Background(), nullptr, "nope"); }});

  // The id and the name are keys, refused alike by both backends.
  for (const model::ProjectNew& twin : {NewProject("my-awesome-project", "Other"), NewProject("other", "Web")})
    ExpectUniqueViolation([&] { CreateProject(*s_, twin, ""); });
  EXPECT_EQ(log_.find("ntfy-token"), std::string::npos);
}

TEST_P(ProjectServiceTest, TheCacheFollowsEachCommittedWrite) {
  // A second project serves two ends: its name causes the clash further down, and its entry must
  // survive the deletion of "web".
  CreateProject(*s_, NewProject("api", "Api"), "");
  model::ProjectNew p = NewProject("web", "Web");
  p.timeout = 30;
  kGithub(p, "", "github-good");
  CreateProject(*s_, p, "");
  const auto before = ReadProjectCache(*s_, "web");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->timeout, 30);
  // The cache holds the token in clear, unlike the row, where it is encrypted.
  EXPECT_EQ(before->githubIntegrationApiToken, "github-good");

  model::ProjectEdit edit = p;
  edit.timeout = 60;
  edit.githubIntegrationEnabledFg = false;
  UpdateProject(*s_, "web", edit);
  const auto after = ReadProjectCache(*s_, "web");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->timeout, 60);
  EXPECT_FALSE(after->githubIntegrationApiToken);
  EXPECT_EQ(before->timeout, 30);  // a record already taken stays as it was

  // A save that does not commit leaves the entry alone.
  edit.name = "Api";
  edit.timeout = 90;
  EXPECT_THROW(UpdateProject(*s_, "web", edit), std::exception);
  EXPECT_EQ(ReadProjectCache(*s_, "web"), after);

  DeleteProject(*s_, "web");
  EXPECT_FALSE(ReadProjectCache(*s_, "web"));
  EXPECT_TRUE(ReadProjectCache(*s_, "api"));
}

TEST_P(ProjectServiceTest, SetFiltersAreAnsweredAsGivenReadSortedAndReplacedWhole) {
  model::ProjectNew p = NewProject("web", "Web");
  p.nodeSetFilter = model::NodeSetFilter{};
  // Given out of order on purpose: the create answer returns n2, n1 as supplied, while a later
  // read returns n1, n2.
  p.nodeSetFilter->names = {"n2", "n1"};
  p.nodeSetFilter->excludedTagNames = {"old"};
  // A filter that is present but empty differs from no filter, and has to come back present and
  // empty.
  p.databaseSetFilter = model::DatabaseSetFilter{};
  const model::Project created = CreateProject(*s_, p, "");
  EXPECT_EQ(created.nodeSetFilter, p.nodeSetFilter);
  model::Project read = ReadProject(*s_, tool::Context::Background(), nullptr, "web");
  ASSERT_TRUE(read.nodeSetFilter);
  EXPECT_EQ(read.nodeSetFilter->names, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(read.nodeSetFilter->excludedTagNames, (std::vector<std::string>{"old"}));
  EXPECT_EQ(read.databaseSetFilter, model::DatabaseSetFilter{});

  // The same name included and excluded: the save fails and nothing changes.
  model::ProjectEdit clash = p;
  // The rename travels in the same save as the clashing filter, so finding the old name afterwards
  // shows that the whole update was rolled back.
  clash.name = "Renamed";
  // The copied filter already includes "n1", so this puts the name on both sides.
  clash.nodeSetFilter->excludedNames = {"n1"};
  ExpectUniqueViolation([&] { UpdateProject(*s_, "web", clash); });
  const model::Project unchanged = ReadProject(*s_, tool::Context::Background(), nullptr, "web");
  EXPECT_EQ(unchanged.name, "Web");
  EXPECT_EQ(unchanged.nodeSetFilter, read.nodeSetFilter);

  // An update without the filters admits nothing any more.
  model::ProjectEdit none;
  none.name = "Web";
  UpdateProject(*s_, "web", none);
  read = ReadProject(*s_, tool::Context::Background(), nullptr, "web");
  EXPECT_FALSE(read.nodeSetFilter);
  EXPECT_FALSE(read.databaseSetFilter);
  // "web" is the only project in this test, so whole-table counts are enough to show that no
  // filter rows were left behind.
  EXPECT_EQ(Count("SELECT count(*) FROM project_node_filter_node_name"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM project_node_filter_tag_name"), 0);
}

TEST_P(ProjectServiceTest, ReadsAreScopedToTheUsersRoles) {
  CreateProject(*s_, NewProject("web", "Web"), "");
  CreateProject(*s_, NewProject("api", "Api"), "");
  // The role row is written straight to the store; "u1" gets a role in "web" and none in "api".
  Exec([](store::Tx& tx) {
    store::testrows::User(tx, "u1");
    store::testrows::EffectiveRole(tx, "web", "u1", "VIEWER");
  });
  const auto ids = [](const model::ProjectReportBundle& b) {
    std::vector<std::string> v;
    for (const auto& r : b.items) v.push_back(r.projectId);
    return v;
  };
  // Without a user nothing is filtered. "api" comes first although it was created second, so the
  // order is not that of creation.
  EXPECT_EQ(ids(ReadProjectReportBundle(*s_, tool::Context(), {}, std::nullopt)), (std::vector<std::string>{"api", "web"}));
  const model::ProjectReportBundle mine = ReadProjectReportBundle(*s_, tool::Context(), {}, std::string("u1"));
  EXPECT_EQ(ids(mine), std::vector<std::string>{"web"});
  EXPECT_EQ(mine.items.front().projectRole, model::ProjectRole::Viewer);
  // The total counts only what the user may see: 1, although two projects exist.
  EXPECT_EQ(mine.totalCount, 1);
  EXPECT_EQ(ReadProjectLightReport(*s_, tool::Context::Background(), "web", std::string("u1")).projectRole, model::ProjectRole::Viewer);
  // Without a user there is no role to report, so the field stays unset.
  EXPECT_FALSE(ReadProjectLightReport(*s_, tool::Context::Background(), "api", std::nullopt).projectRole);
  // A project in which the user has no role is answered like one that does not exist.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadProjectLightReport(*s_, tool::Context::Background(), "api", std::string("u1")); }});
}

TEST_P(ProjectServiceTest, DeleteIsRefusedWhileARunIsActiveAndTakesEverythingWithIt) {
  CreateProject(*s_, NewProject("web", "Web"), "");
  model::ProjectNew api = NewProject("api", "Api");
  api.nodeSetFilter = model::NodeSetFilter{};
  api.nodeSetFilter->names = {"n1"};
  CreateProject(*s_, api, "");
  CreateProject(*s_, NewProject("keep", "Keep"), "");
  // Three projects with one task and one execution each: "web" for the refusal, "api" for the
  // deletion, and "keep" to show that other projects are left alone.
  Exec([](store::Tx& tx) {
    store::testrows::User(tx, "u1");
    store::testrows::EffectiveRole(tx, "api", "u1", "MANAGER");
    store::testrows::Task(tx, "t-web", "web");
    store::testrows::Task(tx, "t-api", "api");
    store::testrows::Task(tx, "t-keep", "keep");
    store::testrows::Execution(tx, "e-web", "t-web", "node_id", {});
    store::testrows::Execution(tx, "e-api", "t-api", "node_id", {});
    store::testrows::Execution(tx, "e-keep", "t-keep", "node_id", {});
    // Copies the project of each execution's task into the execution row, so "e-api" is tied to
    // "api" through "t-api".
    tx.Exec("UPDATE execution SET tech_project_id = (SELECT project_id FROM task WHERE task.task_id = execution.task_id)");
    // "e-web" is left out, so it keeps its seeded state and counts as active; the other two are
    // finished.
    tx.Exec("UPDATE execution SET execution_status = 'DONE', end_ts = 2 WHERE execution_id IN ('e-api', 'e-keep')");
    store::tasktest::Notifier(tx, "notifier-api", "api");
    tx.Exec("INSERT INTO calendar (calendar_id, creation_ts, update_ts, project_id, calendar_type, name) "
            "VALUES ('cal-api', 1, 1, 'api', 'INTERNAL', 'Cal')");
  });
  // Log folders are named after the execution id. Both finished runs get one, so the test can tell
  // the removed folder from the one that must stay.
  for (const char* id : {"e-api", "e-keep"}) std::filesystem::create_directories(config_->GetLogsFolder() + "/" + id);

  // The refusal must leave everything in place, so both the project and its execution are looked
  // up again afterwards.
  ExpectSentinel(ErrActiveExecutionsExist, {[&] { DeleteProject(*s_, "web"); }});
  EXPECT_EQ(ReadProject(*s_, tool::Context::Background(), nullptr, "web").name, "Web");
  EXPECT_EQ(Count("SELECT count(*) FROM execution WHERE execution_id = 'e-web'"), 1);

  // The answer still carries the filter although its rows are gone, so it describes the project as
  // it was before the deletion.
  const model::Project deleted = DeleteProject(*s_, "api");
  EXPECT_EQ(deleted.nodeSetFilter, api.nodeSetFilter);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadProject(*s_, tool::Context::Background(), nullptr, "api"); }, [&] { DeleteProject(*s_, "api"); }});
  // These tables carry a project_id column and can share one query; executions are counted by
  // their own id below.
  for (const char* table : {"task", "notifier", "calendar", "project_effective_user", "project_node_filter_node_name"})
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + table + " WHERE project_id = 'api'"), 0) << table;
  EXPECT_EQ(Count("SELECT count(*) FROM execution WHERE execution_id = 'e-api'"), 0);
  EXPECT_FALSE(std::filesystem::exists(config_->GetLogsFolder() + "/e-api"));
  EXPECT_TRUE(std::filesystem::exists(config_->GetLogsFolder() + "/e-keep"));
  EXPECT_EQ(Count("SELECT count(*) FROM execution WHERE execution_id = 'e-keep'"), 1);
}

// TEST_P bodies run only once their suite is instantiated with parameters, which this does for the
// fixture.
QUARVEL_STORE_TEST_SUITE(ProjectServiceTest);

}  // namespace
}  // namespace quarvel::service
