/*
 * Exercises the webhook rows of a store through creation, reading, listing, updating and deletion,
 * and the generator of URL ids. The store tests start with Open, which seeds the projects, tasks
 * and user that webhooks refer to. They then build records with NewWebhook, write them, read them
 * back and compare, so a test passes only if both directions agree. NotFound tells a missing row
 * apart from other failures. The URL id test needs no store and stands outside the parameterised
 * suite.
 */
#include "internal/store/webhook.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "internal/service/serviceerror/common.h"
#include "internal/store/notify_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

// Too fine for a double, whose neighbours at this size are 256 apart. Any step that passed the
// timestamp through floating point would therefore fail the equality checks.
constexpr std::int64_t kCreated = 1'700'000'000'123'456'789;

// Fills a record in memory and writes nothing. User, execution condition and secret are left for
// the caller to set, and each call draws a fresh URL id because the store refuses a duplicate.
entity::WebhookEntity NewWebhook(const std::string& id, const std::string& taskId, const std::string& name,
                                 const std::string& type = "GENERIC") {
  entity::WebhookEntity e;
  e.WebhookId = id;
  e.WebhookUrlId = entity::CreateWebhookUrlId();
  e.CreationTs = kCreated;
  e.UpdateTs = kCreated;
  e.TaskId = taskId;
  e.Name = name;
  e.EnabledFg = true;
  // The parse result is dereferenced directly, so type has to be a name that parses, such as
  // "GITLAB".
  e.WebhookType = *model::Parse<model::WebhookType>(type);
  return e;
}

// True only for an Error of the item-not-found kind. A normal return or another Error gives false,
// while an exception that is not an Error passes through and fails the test.
bool NotFound(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return Is(e, serviceerror::ErrItemNotFound);
  }
  return false;
}

class WebhookStoreTest : public StoreTest {
 protected:
  // Two projects with one task each let the tests tell t1 in p1 from t2 in p2 when they check
  // scoping and deletion. Projects are written before the tasks that name them.
  Store& Open() {
    Store& s = OpenStore();
    s.Write(nullptr, [](Tx& tx) {
      testrows::Project(tx, "p1");
      testrows::Project(tx, "p2");
      testrows::Task(tx, "t1", "p1");
      testrows::Task(tx, "t2", "p2");
      testrows::User(tx, "creator");
    });
    return s;
  }
};

TEST_P(WebhookStoreTest, ReadByIdAndByExactUrlIdWithTheForgeSecret) {
  Store& s = Open();
  struct Case {
    const char* type;
    std::optional<std::string> stored;  // the encrypted secret column
    const char* section;                 // the forge section's JSON key, or none
  };
  // Between them the forge rows cover a filled secret, a secret whose plain text is empty ("enc:")
  // and a NULL column.
  const Case cases[] = {{"GENERIC", std::nullopt, nullptr},
                        {"GITHUB", "enc:gh", "githubWebhook"},
                        {"GITLAB", "enc:", "gitlabWebhook"},
                        {"GITEA", "enc:tea", "giteaWebhook"},
                        {"FORGEJO", std::nullopt, "forgejoWebhook"}};
  std::vector<std::string> decrypted;  // what decrypt was asked for
  // Stands in for real decryption by cutting the prefix: "enc:tea" gives "tea" and "enc:" gives
  // "". Empty input answers "(empty)" so that a NULL column can be told from a secret that
  // decrypts to nothing, and text without the prefix throws.
  const entity::DecryptFunc decrypt = [&](const entity::EncryptedSecret& v) -> std::string {
    decrypted.push_back(v);
    if (v.empty()) return "(empty)";
    if (v.rfind("enc:", 0) != 0) throw Error("not ours");
    return v.substr(4);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    entity::WebhookEntity e = NewWebhook(std::string("w-") + c.type, "t1", c.type, c.type);
    e.UserId = "creator";
    e.ExecutionCondition = "ref == 'refs/heads/main'";
    e.EncryptedWebhookSecret = c.stored;
    CreateWebhookEntity(s, nullptr, e);

    const entity::WebhookEntity read = ReadWebhookEntityFromWebhookUrlId(s, tool::Context::Background(), nullptr, e.WebhookUrlId);
    EXPECT_EQ(read.WebhookId, e.WebhookId);
    EXPECT_EQ(read.EncryptedWebhookSecret, c.stored);
    EXPECT_EQ(read.CreationTs, kCreated);
    const auto filled = nlohmann::ordered_json::parse(model::ToJson(read.Fill()));
    // Only the section of the webhook's own type may be non-null; for GENERIC all four are null.
    // The parsed JSON is const, so indexing cannot add a missing key and each section has to be
    // present even when null.
    for (const char* key : {"githubWebhook", "gitlabWebhook", "giteaWebhook", "forgejoWebhook"})
      EXPECT_EQ(filled[key].is_null(), c.section == nullptr || std::string(key) != c.section) << key;
    EXPECT_EQ(filled["userId"], "creator");
    EXPECT_EQ(filled["executionCondition"], "ref == 'refs/heads/main'");
    // The plain Fill must not carry the encrypted column in any field, whatever its key.
    EXPECT_EQ(filled.dump().find("enc:"), std::string::npos);

    decrypted.clear();
    const model::WebhookWithSecret withSecret = read.FillWithSecret(decrypt);
    // The four sections share one type, which lets a single count cover them.
    const std::optional<model::GithubWebhookWithSecret>* sections[] = {&withSecret.githubWebhook, &withSecret.gitlabWebhook,
                                                                        &withSecret.giteaWebhook, &withSecret.forgejoWebhook};
    const auto present = std::count_if(std::begin(sections), std::end(sections), [](auto* x) { return x->has_value(); });
    EXPECT_EQ(present, c.section == nullptr ? 0 : 1);
    // GENERIC never decrypts; a forge kind decrypts once, a NULL column as the empty text.
    EXPECT_EQ(decrypted, c.section == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.stored.value_or("")});
  }
  EXPECT_EQ(ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w-GITEA").FillWithSecret(decrypt).giteaWebhook->secret, "tea");
  EXPECT_EQ(ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w-FORGEJO").FillWithSecret(decrypt).forgejoWebhook->secret, "(empty)");
  // decrypt's failure is the answer.
  entity::WebhookEntity foreign = ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w-GITHUB");
  // Lacks the "enc:" prefix, so the decrypt function above throws, and FillWithSecret has to let
  // that through.
  foreign.EncryptedWebhookSecret = "garbage";
  EXPECT_THROW(foreign.FillWithSecret(decrypt), Error);

  // The URL id matches exactly: another letter case names no webhook.
  std::string urlId = ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w-GITEA").WebhookUrlId;
  std::string swapped = urlId;
  for (char& ch : swapped) ch = std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch);
  // An id made of digits alone would survive the case swap unchanged, and the lookup below would
  // then find the row.
  ASSERT_NE(swapped, urlId);
  EXPECT_TRUE(NotFound([&] { ReadWebhookEntityFromWebhookUrlId(s, tool::Context::Background(), nullptr, swapped); }));
  EXPECT_TRUE(NotFound([&] { ReadWebhookEntity(s, tool::Context::Background(), nullptr, "missing"); }));

  // URL ids are unique.
  entity::WebhookEntity clash = NewWebhook("w-clash", "t1", "clash");
  // The webhook id differs from the stored ones, which leaves the URL id as the value that
  // clashes.
  clash.WebhookUrlId = urlId;
  EXPECT_THROW(CreateWebhookEntity(s, nullptr, clash), std::exception);
}

// One table of cases drives both the list and the count, so the two queries cannot drift apart in
// how they filter or scope. The count ignores limit and offset.
TEST_P(WebhookStoreTest, ListAndCountAgreeUnderFiltersAndManagerScoping) {
  Store& s = Open();
  // Rows go in as wc, wa, wb. The page case expects wb at offset 1, where insertion order would
  // give wa.
  CreateWebhookEntity(s, nullptr, NewWebhook("wc", "t2", "Charlie"));
  CreateWebhookEntity(s, nullptr, NewWebhook("wa", "t1", "Alpha"));
  CreateWebhookEntity(s, nullptr, NewWebhook("wb", "t1", "Bravo", "GITLAB"));
  s.Write(nullptr, [](Tx& tx) {
    for (const char* u : {"manager", "viewer"}) testrows::User(tx, u);
    // The manager holds a role in p1 alone; the viewer belongs to both projects but manages
    // neither.
    testrows::EffectiveRole(tx, "p1", "manager", "MANAGER");
    testrows::EffectiveRole(tx, "p1", "viewer", "VIEWER");
    testrows::EffectiveRole(tx, "p2", "viewer", "VIEWER");
  });
  struct Case {
    const char* what;
    model::WebhookFilter filter;
    std::optional<model::UserId> user;
    std::vector<std::string> ids;
    std::int64_t count;
  };
  model::WebhookFilter byTask;
  byTask.taskId = "t1";
  model::WebhookFilter byId;
  byId.webhookId = "wc";
  model::WebhookFilter page;
  page.limit = 1;
  page.offset = 1;
  // With a user given, only webhooks in projects which that user manages count: the manager gets
  // wa and wb through t1 in p1, but not wc, whose task t2 is in p2. The page case skips wa,
  // returns wb and still counts 3.
  const Case cases[] = {
      {"all", {}, std::nullopt, {"wa", "wb", "wc"}, 3},
      {"task", byTask, std::nullopt, {"wa", "wb"}, 2},
      {"webhook", byId, std::nullopt, {"wc"}, 1},
      {"manager", {}, "manager", {"wa", "wb"}, 2},
      {"manager, other project's webhook", byId, "manager", {}, 0},
      {"viewer", {}, "viewer", {}, 0},
      {"page", page, std::nullopt, {"wb"}, 3},
  };
  testrows::ExpectListsAndCounts(
      cases,
      [&](const auto& f, const auto& u) { return ReadWebhookReportEntities(s, tool::Context::Background(), nullptr, f, u); },
      [&](const auto& f, const auto& u) { return ReadWebhookReportEntityCount(s, tool::Context::Background(), nullptr, f, u); },
      [](const auto& row) { return row.WebhookId; });
  const auto rows = ReadWebhookReportEntities(s, tool::Context::Background(), nullptr, byId, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].WebhookUrlId.size(), 60u);
  const model::WebhookReport report = rows[0].Fill();
  EXPECT_EQ(report.taskId, "t2");
  EXPECT_EQ(report.creationTs, kCreated);
  EXPECT_EQ(report.webhookType, model::WebhookType::Generic);
}

TEST_P(WebhookStoreTest, UpdateWritesOnlyTheEditableColumns) {
  Store& s = Open();
  entity::WebhookEntity e = NewWebhook("w1", "t1", "Hook", "GITHUB");
  e.UserId = "creator";
  e.EncryptedWebhookSecret = "enc:old";
  CreateWebhookEntity(s, nullptr, e);

  // An edit without a new secret keeps the stored one.
  entity::WebhookEntity changed = ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w1");
  model::WebhookEdit edit;
  edit.name = "Renamed";
  edit.enabledFg = false;
  edit.webhookType = model::WebhookType::Gitea;
  // The edit carries no secret, so the stored one must outlast even the change from GitHub to
  // Gitea.
  changed.LoadEdit(edit);
  changed.UpdateTs = kCreated + 5;
  // This and the next three assignments change fields the update must ignore. The checks below
  // expect the values from creation, not these.
  changed.WebhookUrlId = "never-written";
  changed.TaskId = "t2";
  changed.UserId.reset();
  changed.CreationTs = 1;
  UpdateWebhookEntity(s, nullptr, changed);
  entity::WebhookEntity read = ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w1");
  EXPECT_EQ(read.Name, "Renamed");
  EXPECT_FALSE(read.EnabledFg);
  EXPECT_EQ(read.WebhookType, model::WebhookType::Gitea);
  EXPECT_FALSE(read.ExecutionCondition.has_value());
  EXPECT_EQ(read.EncryptedWebhookSecret, "enc:old");
  EXPECT_EQ(read.UpdateTs, kCreated + 5);
  EXPECT_EQ(read.WebhookUrlId, e.WebhookUrlId);
  EXPECT_EQ(read.TaskId, "t1");
  EXPECT_EQ(read.UserId, "creator");
  EXPECT_EQ(read.CreationTs, kCreated);

  // The secret is written as the record carries it, NULL included.
  read.EncryptedWebhookSecret.reset();
  read.WebhookType = model::WebhookType::Generic;
  UpdateWebhookEntity(s, nullptr, read);
  EXPECT_FALSE(ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w1").EncryptedWebhookSecret.has_value());
}

// Covers three effects of a deletion: executions lose their link to a deleted webhook, a deleted
// task takes its webhooks along, and a deleted user leaves the webhook in place without an owner.
TEST_P(WebhookStoreTest, DeletionsOfWebhookTaskAndUser) {
  Store& s = Open();
  entity::WebhookEntity kept = NewWebhook("w1", "t1", "Kept");
  kept.UserId = "creator";
  CreateWebhookEntity(s, nullptr, kept);
  CreateWebhookEntity(s, nullptr, NewWebhook("w2", "t1", "Dropped"));
  CreateWebhookEntity(s, nullptr, NewWebhook("w3", "t2", "Task goes"));
  EXPECT_THROW(CreateWebhookEntity(s, nullptr, NewWebhook("w4", "no-task", "Orphan")), std::exception);
  s.Write(nullptr, [](Tx& tx) {
    // The execution refers to w2, so deleting that webhook has to clear the reference rather than
    // fail or remove the execution.
    tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, webhook_id) "
            "VALUES ('e1', 1, 1, 't1', 'DONE', 'w2')");
  });

  DeleteWebhookEntity(s, nullptr, "w2");
  // Deleting an unknown id is not an error.
  DeleteWebhookEntity(s, nullptr, "missing");
  EXPECT_TRUE(NotFound([&] { ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w2"); }));
  s.Write(nullptr, [](Tx& tx) {
    // A count of 1 proves both that the execution survived and that its link is NULL.
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM execution WHERE execution_id = 'e1' AND webhook_id IS NULL"), 1);
    tx.Exec("DELETE FROM task WHERE task_id = 't2'");
    tx.Exec("DELETE FROM \"user\" WHERE user_id = 'creator'");
  });
  EXPECT_TRUE(NotFound([&] { ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w3"); }));
  EXPECT_FALSE(ReadWebhookEntity(s, tool::Context::Background(), nullptr, "w1").UserId.has_value());
}

TEST(WebhookUrlIdTest, SixtyLettersAndDigitsFromTheSecureSource) {
  const std::string a = entity::CreateWebhookUrlId();
  const std::string b = entity::CreateWebhookUrlId();
  EXPECT_EQ(a.size(), 60u);
  EXPECT_NE(a, b);
  // Over many ids every one of the 62 characters turns up, and nothing else does.
  std::string seen;
  // That is 12,000 characters, about 190 for each of the 62, so a missing one points to the
  // generator and not to chance.
  for (int i = 0; i < 200; ++i) seen += entity::CreateWebhookUrlId();
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  std::sort(seen.begin(), seen.end());
  // unique drops only adjacent repeats, hence the sort before it.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 62u);
}

}  // namespace

QUARVEL_STORE_TEST_SUITE(WebhookStoreTest);

}  // namespace quarvel::store
