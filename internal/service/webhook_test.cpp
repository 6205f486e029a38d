/*
 * Exercises the service's webhook calls on an opened store and checks what they return, what they
 * refuse and what ends up in the row. The fixture gives the tests two projects with tasks t1 and
 * t2 and the users admin, manager and executor. Webhooks are created through the service and then
 * looked at again, either by service reads or straight from the table. A call given std::nullopt
 * as the user id is not held to a project role, so the tests use it where only the validation or
 * the data matters.
 */
#include "internal/service/webhook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "internal/service/secret.h"
#include "internal/service/role_test_util.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/store/webhook.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// Enabled, without a condition or forge section, so it is complete as it stands only for the
// Generic type; the forge types still need their own section.
model::WebhookNew NewWebhook(const std::string& taskId, const std::string& name, model::WebhookType type) {
  model::WebhookNew w;
  w.taskId = taskId;
  w.name = name;
  w.enabledFg = true;
  w.webhookType = type;
  return w;
}

// One section type fills the GitHub, GitLab and Gitea fields alike. With std::nullopt the section
// is present but names no secret, which is a different input from an empty string: creating a
// GitHub webhook refuses the first and accepts the second.
model::GithubWebhookEdit Secret(std::optional<std::string> secret) {
  model::GithubWebhookEdit section;
  section.secret = std::move(secret);
  return section;
}

class WebhookServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip inside the base SetUp only ends that function, so it has to be checked here before
    // the store and the service are used.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    store_->Write(nullptr, [](store::Tx& tx) {
      roletest::TwoProjectsWithAManagerAndAnExecutor(tx);
      // t2 belongs to p2, which manager does not manage, so calls on it show that the role is
      // checked per project.
      store::testrows::Task(tx, "t2", "p2");
    });
  }
  // Reads the table row past the service, to show stored columns such as the encrypted secret and
  // the URL id before and after a call.
  entity::WebhookEntity Row(const model::WebhookId& id) { return store::ReadWebhookEntity(*store_, tool::Context::Background(), nullptr, id); }

  Service* s_ = nullptr;
  model::UserId adminId_;
};

TEST_P(WebhookServiceTest, ChecksOfCreateAndUpdate) {
  struct Case {
    const char* name;
    std::function<void(model::WebhookNew&)> change;
    const Sentinel* refusal;  // null: created
  };
  const Case cases[] = {
      {"empty name", [](auto& w) { w.name = ""; }, &ErrWebhookNameEmpty},
      {"unbalanced bracket", [](auto& w) { w.executionCondition = "foo[0"; }, &ErrExecutionConditionInvalid},
      {"example condition", [](auto& w) { w.executionCondition = " ref == 'refs/heads/master'\n"; }, nullptr},
      {"github without section", [](auto& w) { w.webhookType = model::WebhookType::Github; }, &ErrMissingGithubWebhookDetails},
      {"gitlab without section",
       [](auto& w) { w.webhookType = model::WebhookType::Gitlab, w.githubWebhook = Secret("s"); },
       &ErrMissingGitlabWebhookDetails},
      {"gitea without section", [](auto& w) { w.webhookType = model::WebhookType::Gitea; }, &ErrMissingGiteaWebhookDetails},
      {"forgejo without section", [](auto& w) { w.webhookType = model::WebhookType::Forgejo; }, &ErrMissingForgejoWebhookDetails},
      {"github without secret",
       [](auto& w) { w.webhookType = model::WebhookType::Github, w.githubWebhook = Secret(std::nullopt); },
       &ErrUndefinedWebhookSecret},
      {"github with an empty secret", [](auto& w) { w.webhookType = model::WebhookType::Github, w.githubWebhook = Secret(""); }, nullptr},
      {"unknown task", [](auto& w) { w.taskId = "nope"; }, &ErrUnknownTaskId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::WebhookNew w = NewWebhook("t1", "hook", model::WebhookType::Generic);
    c.change(w);
    if (c.refusal != nullptr) ExpectSentinel(*c.refusal, {[&] { CreateWebhook(*s_, w, adminId_); }});
    else EXPECT_NO_THROW(CreateWebhook(*s_, w, adminId_));
  }
  // executor lacks the manager role for t1, and manager has it there but not for t2: the role in
  // one project does not count in another.
  ExpectSentinel(ErrProjectManagerRequired, {[&] { CreateWebhook(*s_, NewWebhook("t1", "h", model::WebhookType::Generic), "executor"); },
                                             [&] { CreateWebhook(*s_, NewWebhook("t2", "h", model::WebhookType::Generic), "manager"); }});

  // The condition is stored trimmed, and blanks are no condition.
  model::WebhookNew w = NewWebhook("t1", "hook", model::WebhookType::Generic);
  w.executionCondition = "\t ref == 'refs/heads/master' ";
  const model::Webhook created = CreateWebhook(*s_, w, "manager");
  EXPECT_EQ(created.executionCondition, "ref == 'refs/heads/master'");
  EXPECT_EQ(created.userId, "manager");
  model::WebhookEdit edit = w;
  // Three blanks trim to nothing; the returned webhook and the stored row must then both hold no
  // value, rather than an empty string.
  edit.executionCondition = "   ";
  EXPECT_FALSE(UpdateWebhook(*s_, created.webhookId, edit, std::string("manager")).executionCondition);
  EXPECT_FALSE(Row(created.webhookId).ExecutionCondition);
  // An unclosed bracket is refused on update just as "foo[0" is on create. The unknown id after it
  // comes with valid data, so that only the id can be the cause.
  edit.executionCondition = "[";
  ExpectSentinel(ErrExecutionConditionInvalid, {[&] { UpdateWebhook(*s_, created.webhookId, edit, std::nullopt); }});
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateWebhook(*s_, "nope", w, std::nullopt); }});

  // A GENERIC webhook ignores a forge section and stores no secret.
  model::WebhookNew generic = NewWebhook("t1", "generic", model::WebhookType::Generic);
  generic.githubWebhook = Secret("ignored");
  const model::Webhook g = CreateWebhook(*s_, generic, adminId_);
  EXPECT_FALSE(g.githubWebhook);
  EXPECT_FALSE(Row(g.webhookId).EncryptedWebhookSecret);
  // Turned into a forge kind, it needs a secret, having none stored.
  model::WebhookEdit toForge = generic;
  toForge.webhookType = model::WebhookType::Gitea;
  // The edit still carries the GitHub section with its "ignored" secret; that does not count for
  // Gitea, so the missing secret is still reported.
  toForge.giteaWebhook = Secret(std::nullopt);
  ExpectSentinel(ErrUndefinedWebhookSecret, {[&] { UpdateWebhook(*s_, g.webhookId, toForge, std::nullopt); }});
}

// Follows the secret and URL id of one GitLab webhook through creation, lookup and successive
// updates. row holds the state right after creation and is the reference for the later
// comparisons.
TEST_P(WebhookServiceTest, UrlIdsAndSecrets) {
  model::WebhookNew w = NewWebhook("t1", "push", model::WebhookType::Gitlab);
  w.gitlabWebhook = Secret("s3cr3t-value");
  const model::Webhook first = CreateWebhook(*s_, w, adminId_);
  const model::Webhook second = CreateWebhook(*s_, w, adminId_);
  EXPECT_TRUE(first.gitlabWebhook);
  const entity::WebhookEntity row = Row(first.webhookId);
  for (const auto& id : {row.WebhookUrlId, Row(second.webhookId).WebhookUrlId}) {
    EXPECT_EQ(id.size(), 60u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) << id;
  }
  EXPECT_NE(row.WebhookUrlId, Row(second.webhookId).WebhookUrlId);
  ASSERT_TRUE(row.EncryptedWebhookSecret);
  EXPECT_EQ(row.EncryptedWebhookSecret->find("s3cr3t-value"), std::string::npos);

  const model::WebhookWithSecret found = ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), row.WebhookUrlId);
  EXPECT_EQ(found.webhookId, first.webhookId);
  ASSERT_TRUE(found.gitlabWebhook);
  EXPECT_EQ(found.gitlabWebhook->secret, "s3cr3t-value");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), std::string(60, 'a')); }});

  // An update without the section's secret keeps it, the URL id never changes; the section itself
  // stays required.
  model::WebhookEdit edit = w;
  edit.name = "renamed";
  edit.enabledFg = false;
  edit.gitlabWebhook = Secret(std::nullopt);
  const model::Webhook updated = UpdateWebhook(*s_, first.webhookId, edit, std::nullopt);
  EXPECT_EQ(updated.name, "renamed");
  EXPECT_FALSE(updated.enabledFg);
  // Not strictly greater, since both timestamps may fall on the same clock tick.
  EXPECT_GE(updated.updateTs, first.updateTs);
  EXPECT_EQ(updated.creationTs, first.creationTs);
  EXPECT_EQ(Row(first.webhookId).WebhookUrlId, row.WebhookUrlId);
  // Compares the encrypted value itself: it must stay as stored, not merely decrypt to the same
  // secret.
  EXPECT_EQ(Row(first.webhookId).EncryptedWebhookSecret, row.EncryptedWebhookSecret);
  edit.gitlabWebhook.reset();
  ExpectSentinel(ErrMissingGitlabWebhookDetails, {[&] { UpdateWebhook(*s_, first.webhookId, edit, std::nullopt); }});

  // Also when the kind changes; an empty secret replaces it.
  edit.webhookType = model::WebhookType::Github;
  // The secret first given in the GitLab section comes back under the GitHub section, because it
  // belongs to the webhook and not to one kind.
  edit.githubWebhook = Secret(std::nullopt);
  UpdateWebhook(*s_, first.webhookId, edit, std::nullopt);
  EXPECT_EQ(ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), row.WebhookUrlId).githubWebhook->secret, "s3cr3t-value");
  edit.githubWebhook = Secret("");
  UpdateWebhook(*s_, first.webhookId, edit, std::nullopt);
  EXPECT_EQ(ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), row.WebhookUrlId).githubWebhook->secret, "");
  EXPECT_EQ(log_.find("s3cr3t-value"), std::string::npos);
}

TEST_P(WebhookServiceTest, ManagersSeeAndChangeTheWebhooksOfTheirProjects) {
  // Created in the order b, a, so that the expected list a-hook, b-hook, other shows sorting by
  // name and not by creation.
  const model::Webhook h1 = CreateWebhook(*s_, NewWebhook("t1", "b-hook", model::WebhookType::Generic), adminId_);
  const model::Webhook h2 = CreateWebhook(*s_, NewWebhook("t1", "a-hook", model::WebhookType::Generic), adminId_);
  const model::Webhook other = CreateWebhook(*s_, NewWebhook("t2", "other", model::WebhookType::Generic), adminId_);
  // Kept now, because the row is gone by the time the last check needs the id.
  const std::string urlId = Row(h2.webhookId).WebhookUrlId;

  const auto names = [](const model::WebhookReportBundle& b) {
    std::vector<std::string> v;
    for (const auto& r : b.items) v.push_back(r.name);
    return v;
  };
  EXPECT_EQ(names(ReadWebhookReportBundle(*s_, tool::Context::Background(), {}, std::nullopt)),
            (std::vector<std::string>{"a-hook", "b-hook", "other"}));
  const model::WebhookReportBundle managed =
      ReadWebhookReportBundle(*s_, tool::Context::Background(), {}, std::string("manager"));
  EXPECT_EQ(names(managed), (std::vector<std::string>{"a-hook", "b-hook"}));
  EXPECT_EQ(managed.items.front().webhookUrl, "http://localhost:6700/wh/" + urlId);
  EXPECT_TRUE(ReadWebhookReportBundle(*s_, tool::Context::Background(), {}, std::string("executor")).items.empty());
  model::WebhookFilter page;
  // Offset 1 skips a-hook and limit 1 stops before other, which leaves b-hook; totalCount still
  // counts the three webhooks, not the page.
  page.limit = 1;
  page.offset = 1;
  const model::WebhookReportBundle second = ReadWebhookReportBundle(*s_, tool::Context::Background(), page, std::nullopt);
  EXPECT_EQ(names(second), std::vector<std::string>{"b-hook"});
  EXPECT_EQ(second.totalCount, 3);

  EXPECT_EQ(ReadWebhookReport(*s_, tool::Context::Background(), h2.webhookId, std::string("manager")).webhookUrl,
            "http://localhost:6700/wh/" + urlId);
  EXPECT_EQ(ReadWebhook(*s_, tool::Context::Background(), h2.webhookId, std::string("manager")).name, "a-hook");
  // To executor the report read answers as if the webhook did not exist, whereas ReadWebhook below
  // names the missing role.
  ExpectSentinel(ErrItemNotFound,
                 {[&] { ReadWebhookReport(*s_, tool::Context::Background(), h2.webhookId, std::string("executor")); },
                  [&] { ReadWebhook(*s_, tool::Context::Background(), "nope", std::nullopt); }});
  ExpectSentinel(ErrProjectManagerRequired, {[&] { ReadWebhook(*s_, tool::Context::Background(), h2.webhookId, std::string("executor")); },
                                             [&] { DeleteWebhook(*s_, other.webhookId, std::string("manager")); },
                                             [&] { UpdateWebhook(*s_, other.webhookId, NewWebhook("t2", "x", model::WebhookType::Generic),
                                                                 std::string("manager")); }});

  EXPECT_EQ(DeleteWebhook(*s_, h1.webhookId, std::string("manager")).name, "b-hook");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadWebhook(*s_, tool::Context::Background(), h1.webhookId, std::nullopt); }});
  // The task takes its webhooks with it.
  store_->Write(nullptr, [](store::Tx& tx) { tx.Exec("DELETE FROM task WHERE task_id = 't1'"); });
  ExpectSentinel(ErrItemNotFound, {[&] { ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), urlId); }});
}

QUARVEL_STORE_TEST_SUITE(WebhookServiceTest);

}  // namespace
}  // namespace quarvel::service
