/*
 * Exercises the project cache through a service: the fill at start, the order of versions between
 * rebuilds and deletes, and the fallback when a token does not decrypt. The first test must write
 * its rows before the service opens, since that is when they are loaded. The other two open the
 * service first and hand rows straight to PutProjectCache, without storing them.
 */
#include "internal/service/project_cache.h"

#include <gtest/gtest.h>

#include "internal/secrettool/secret.h"
#include "internal/service/secret.h"
#include "internal/service/service_test_fixture.h"
#include "internal/store/project.h"

namespace quarvel::service {
namespace {

// Base time for versions. The tests add 1 to 5 to it, so neighbouring versions differ by the
// smallest possible step.
constexpr std::int64_t kTs = 1'700'000'000'000'000'000;

class ProjectCacheTest : public ServiceTest {
 protected:
  // Secrets sealed with AES, so that a token that does not decrypt is a real failure.
  Service& OpenAesService() {
    // The encryption settings go into the config before OpenService, so that the service starts
    // with them.
    config::ServerEditableConfig editable = config_->Editable();
    editable.secretEncryptionType = secrettool::kSecretAes;
    editable.aesSecretEncryption = config::AesSecretEncryption{std::string(32, 'k')};
    config_->SetEditable(editable);
    return OpenService();
  }

  // The tokens are sealed by the given service, so a service with the same encryption settings is
  // needed to read them back. The GitHub and Jira tokens are set, the others stay empty; updateTs
  // becomes the version of the cache entry.
  static entity::ProjectEntity Row(Service& s, const std::string& id, std::int64_t updateTs) {
    entity::ProjectEntity row;
    row.ProjectId = id;
    row.CreationTs = kTs;
    row.UpdateTs = updateTs;
    row.Name = "Project " + id;
    row.Timeout = 5;
    row.TimeoutDurationUnit = model::DurationUnit::Minute;
    row.ExecutionRetentionPeriod = 9;
    row.GithubIntegrationEnabledFg = true;
    row.EncryptedGithubIntegrationApiToken = EncryptSecret(s, "gh-token");
    row.JiraIntegrationEnabledFg = true;
    row.JiraIntegrationDomain = "corp";
    row.JiraIntegrationEmail = "ops@corp.example";
    row.EncryptedJiraIntegrationApiToken = EncryptSecret(s, "jira-token");
    return row;
  }
};

TEST_P(ProjectCacheTest, FilledAtStartWithTokensDecrypted) {
  OpenStore();
  {
    // The block ends this service before the one under test opens; the rows stay in the store.
    const auto bootstrap = Service::New(*config_, *store_);  // only to seal the tokens
    auto ops = Row(*bootstrap, "ops", kTs);
    ops.DisableTaskSchedulingFg = true;
    store::CreateProjectEntity(*store_, nullptr, ops);
    // With just an id and a name, this row shows that settings and tokens that were never set are
    // also unset in the record.
    entity::ProjectEntity bare;
    bare.ProjectId = "bare";
    bare.Name = "Bare";
    store::CreateProjectEntity(*store_, nullptr, bare);
  }
  Service& s = OpenService();
  const auto ops = ReadProjectCache(s, "ops");
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->githubIntegrationApiToken, "gh-token");
  EXPECT_EQ(ops->jiraIntegrationApiToken, "jira-token");
  EXPECT_EQ(ops->jiraIntegrationEmail, "ops@corp.example");
  EXPECT_EQ(ops->timeout, 5);
  EXPECT_EQ(ops->timeoutDurationUnit, model::DurationUnit::Minute);
  EXPECT_TRUE(ops->disableTaskSchedulingFg);
  const auto bare = ReadProjectCache(s, "bare");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->githubIntegrationEnabledFg);
  EXPECT_FALSE(bare->githubIntegrationApiToken);
  EXPECT_FALSE(bare->timeout);
  EXPECT_FALSE(ReadProjectCache(s, "unknown"));
}

TEST_P(ProjectCacheTest, AnOlderEntryNeverReplacesANewerOne) {
  Service& s = OpenAesService();
  auto v2 = Row(s, "web", kTs + 2);
  v2.Timeout = 30;
  PutProjectCache(s, v2);
  // Taken before the later writes, to be compared again once the entry has been replaced.
  const auto held = ReadProjectCache(s, "web");

  auto v1 = Row(s, "web", kTs + 1);  // a save that committed first but comes late
  v1.Timeout = 10;
  // Version kTs + 1 is below the stored kTs + 2, so the entry is dropped and the timeout stays 30
  // instead of becoming 10.
  PutProjectCache(s, v1);
  EXPECT_EQ(ReadProjectCache(s, "web")->timeout, 30);

  auto v3 = Row(s, "web", kTs + 3);
  v3.Timeout = 60;
  PutProjectCache(s, v3);
  EXPECT_EQ(ReadProjectCache(s, "web")->timeout, 60);
  EXPECT_EQ(held->timeout, 30);  // a record held by a reader does not change

  // The delete's version, kTs + 4, is above v3's kTs + 3, which is why putting v3 again below has
  // no effect.
  RemoveProjectCache(s, "web", kTs + 4);
  EXPECT_FALSE(ReadProjectCache(s, "web"));
  PutProjectCache(s, v3);  // a late rebuild does not bring the deleted project back
  EXPECT_FALSE(ReadProjectCache(s, "web"));
  // Version kTs + 5 is above that of the delete, so this entry is accepted.
  PutProjectCache(s, Row(s, "web", kTs + 5));  // created again under the same id
  ASSERT_TRUE(ReadProjectCache(s, "web"));
}

TEST_P(ProjectCacheTest, ATokenThatNoLongerDecryptsKeepsTheOtherSettings) {
  Service& s = OpenAesService();
  auto row = Row(s, "web", kTs + 1);
  row.DisableTaskSchedulingFg = true;
  // Only this token is broken; the GitHub token of the same row would still decrypt.
  row.EncryptedJiraIntegrationApiToken = "bm90IGEgc2VhbGVkIGJveA==";
  // Leaves in the log just what the next call writes, so that the searches below cannot match
  // earlier output.
  log_.clear();
  PutProjectCache(s, row);
  const auto cached = ReadProjectCache(s, "web");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->disableTaskSchedulingFg);
  EXPECT_EQ(cached->timeout, 5);
  EXPECT_EQ(cached->executionRetentionPeriod, 9);
  EXPECT_TRUE(cached->jiraIntegrationEnabledFg);
  EXPECT_FALSE(cached->githubIntegrationApiToken);  // no token at all, not only the broken one
  EXPECT_FALSE(cached->jiraIntegrationApiToken);
  EXPECT_NE(log_.find("Unable to build project cache"), std::string::npos) << log_;
  EXPECT_NE(log_.find("projectId=web"), std::string::npos) << log_;
  // The strict path throws on the very row that PutProjectCache accepted.
  EXPECT_THROW(getProjectCache(s, row), Error);
}

QUARVEL_STORE_TEST_SUITE(ProjectCacheTest);

}  // namespace
}  // namespace quarvel::service
