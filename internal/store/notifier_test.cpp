/*
 * Runs the notifier store functions against a real store and checks what comes back. Rows are made
 * from an edit through LoadEdit, written, read again and turned into the API model by Fill, so the
 * tests cover the entity's conversions as well as the SQL. Projects must exist before notifiers,
 * and tasks before their links, which is why the setup writes them in that order. The cases cover
 * the round trip of the notifier kinds, list filters with counts and user scoping, updates, and
 * deletion.
 */
#include "internal/store/notifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/common.h"
#include "internal/store/notify_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using Json = nlohmann::ordered_json;

// The JSON keys of the kind-specific sections. The round-trip test expects one of them to be
// filled and the others to be null, so a new kind needs its key here as well as a case there.
const char* const kSectionKeys[] = {"discordNotifier", "mattermostNotifier", "microsoftTeamsNotifier", "ntfyNotifier",
                                    "slackNotifier",   "emailNotifier",      "telegramNotifier",       "githubNotifier",
                                    "gitlabNotifier",  "jiraNotifier",       "linearNotifier",         "youtrackNotifier"};

// Nanosecond times need all 64 bits.
constexpr std::int64_t kCreated = 1'700'000'000'123'456'789;

// The name, the flag, the kind and its section come from the edit. The encrypted columns are not
// set from a clear text here; tests that need them assign them afterwards.
entity::NotifierEntity NewNotifier(const std::string& id, const std::string& projectId, const model::NotifierEdit& edit) {
  entity::NotifierEntity e;
  e.NotifierId = id;
  e.CreationTs = kCreated;
  e.UpdateTs = kCreated;
  e.ProjectId = projectId;
  e.LoadEdit(edit);
  return e;
}

// The parsed type is dereferenced without a check, so the text must be a known notifier type. The
// section that belongs to the type is left for the caller to fill.
model::NotifierEdit Edit(const std::string& name, const std::string& type) {
  model::NotifierEdit edit;
  edit.name = name;
  edit.enabledFg = true;
  edit.notifierType = *model::Parse<model::NotifierType>(type);
  return edit;
}

class NotifierStoreTest : public StoreTest {
 protected:
  // Tests call this first: a notifier is refused when its project does not exist, so p1 and p2
  // have to be in place before the first insert.
  Store& Open() {
    Store& s = OpenStore();
    s.Write(nullptr, [](Tx& tx) {
      testrows::Project(tx, "p1");
      testrows::Project(tx, "p2");
    });
    return s;
  }
};

// Writes one notifier per kind and compares it with what is read back, first as a whole through
// JSON, then field by field for values that could lose width or shape on the way through a column.
TEST_P(NotifierStoreTest, EveryKindRoundTripsWithItsOwnSectionAndNoSecret) {
  Store& s = Open();
  struct Case {
    const char* type;
    const char* section;
    // Sets the section that matches the type. It works on the edit, before LoadEdit spreads it
    // over the entity's columns.
    std::function<void(model::NotifierEdit&)> fill;
  };
  const Case cases[] = {
      {"DISCORD", "discordNotifier", [](auto& e) { e.discordNotifier = model::WebhookNotifierEdit{"https://d"}; }},
      {"MATTERMOST", "mattermostNotifier", [](auto& e) { e.mattermostNotifier = model::WebhookNotifierEdit{"https://m"}; }},
      {"MICROSOFT_TEAMS", "microsoftTeamsNotifier", [](auto& e) { e.microsoftTeamsNotifier = model::WebhookNotifierEdit{}; }},
      {"SLACK", "slackNotifier", [](auto& e) { e.slackNotifier = model::WebhookNotifierEdit{"https://s"}; }},
      {"NTFY", "ntfyNotifier", [](auto& e) { e.ntfyNotifier = model::NtfyNotifier{"alerts"}; }},
      {"EMAIL", "emailNotifier",
       [](auto& e) {
         model::EmailNotifierEdit m;
         m.smtpHost = "smtp.example.com";
         m.smtpPort = 587;
         m.smtpUsername = "bot";
         m.ignoreSslCert = true;
         m.from = "bot@example.com";
         m.to = "a@example.com, b@example.com";
         m.smtpPassword = "pw";
         e.emailNotifier = m;
       }},
      // A channel id: negative and wider than 32 bits.
      {"TELEGRAM", "telegramNotifier", [](auto& e) { e.telegramNotifier = model::TelegramNotifier{-1001234567890}; }},
      {"GITHUB", "githubNotifier", [](auto& e) { e.githubNotifier = model::GithubNotifier{"owner", "repo", {"bug", "ops"}}; }},
      {"GITLAB", "gitlabNotifier", [](auto& e) { e.gitlabNotifier = model::GitlabNotifier{"group/proj", {}}; }},
      {"JIRA", "jiraNotifier", [](auto& e) { e.jiraNotifier = model::JiraNotifier{"OPS", {"incident"}}; }},
      {"LINEAR", "linearNotifier", [](auto& e) { e.linearNotifier = model::LinearNotifier{"team", {"l1", "l2"}, 4}; }},
      {"YOUTRACK", "youtrackNotifier", [](auto& e) { e.youtrackNotifier = model::YoutrackNotifier{"YT", {"t1"}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    model::NotifierEdit edit = Edit(std::string("n ") + c.type, c.type);
    c.fill(edit);
    // The id is derived from the type, so the rows stay side by side in the table and can be
    // fetched after the loop, as with id-TELEGRAM.
    entity::NotifierEntity e = NewNotifier(std::string("id-") + c.type, "p1", edit);
    // The caller stores the secrets already encrypted; the row keeps them as given.
    e.EncryptedWebhookNotifierUrl = "enc-url";
    // Both secrets are set whatever the kind. The row has to keep them even where the kind has no
    // use for them, and the search for enc- below then has something to find if Fill lets one
    // through.
    e.EncryptedEmailNotifierSmtpPassword = "enc-pw";
    CreateNotifierEntity(s, nullptr, e);

    const entity::NotifierEntity read = ReadNotifierEntity(s, tool::Context::Background(), nullptr, e.NotifierId);
    EXPECT_EQ(read.EncryptedWebhookNotifierUrl, "enc-url");
    EXPECT_EQ(read.EncryptedEmailNotifierSmtpPassword, "enc-pw");
    const Json filled = Json::parse(model::ToJson(read.Fill()));
    // Compares the stored row with the one in memory, so a column that is lost or swapped in the
    // insert or the select shows up here.
    EXPECT_EQ(filled, Json::parse(model::ToJson(e.Fill())));
    EXPECT_EQ(filled["notifierType"], c.type);
    EXPECT_EQ(filled["projectId"], "p1");
    // Both sides are true for a foreign section and false for the own one: with SLACK,
    // slackNotifier is not null and equals c.section, while emailNotifier is null and differs.
    // Since filled is const, operator[] needs the key to be present, so unused sections must be
    // written as null and not left out.
    for (const char* key : kSectionKeys) EXPECT_EQ(filled[key].is_null(), std::string(key) != c.section) << key;
    // The two stored secrets share the prefix enc-, so one search over the whole text covers both,
    // wherever they might appear.
    EXPECT_EQ(filled.dump().find("enc-"), std::string::npos) << filled.dump();
  }
  // The section values as stored, for the kinds whose columns are numbers, flags and lists.
  const model::Notifier telegram = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "id-TELEGRAM").Fill();
  EXPECT_EQ(telegram.telegramNotifier->chatId, -1001234567890);
  const model::Notifier email = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "id-EMAIL").Fill();
  EXPECT_EQ(email.emailNotifier->smtpPort, 587);
  EXPECT_TRUE(email.emailNotifier->ignoreSslCert);
  const model::Notifier linear = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "id-LINEAR").Fill();
  EXPECT_EQ(linear.linearNotifier->labelIds, (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(linear.linearNotifier->priority, 4);
  // Lists left NULL (a row written by an older version) read as empty lists.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE notifier SET gitlab_notifier_label_list = NULL, github_notifier_label_list = NULL"); });
  // The entity keeps NULL apart from an empty list, and Fill drops that difference. The row was
  // written with the labels bug and ops, so the empty result comes from the UPDATE.
  const entity::NotifierEntity github = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "id-GITHUB");
  EXPECT_FALSE(github.GithubNotifierLabelList.has_value());
  EXPECT_TRUE(github.Fill().githubNotifier->labels.empty());
}

// Checks the list and the count against the same filters and users, so that the two queries cannot
// drift apart unnoticed.
TEST_P(NotifierStoreTest, ListFiltersCountsAndManagerScoping) {
  Store& s = Open();
  const struct {
    const char* id;
    const char* name;
    const char* type;
    // Inserted out of name order, and with ids that sort like the names, so the expected na, nb,
    // nc, nd can only come from the sorting in the query.
    const char* project;
  } rows[] = {{"nd", "Delta", "EMAIL", "p2"}, {"na", "Alpha", "SLACK", "p1"}, {"nc", "Charlie", "GITHUB", "p2"}, {"nb", "Bravo", "JIRA", "p1"}};
  for (const auto& r : rows) CreateNotifierEntity(s, nullptr, NewNotifier(r.id, r.project, Edit(r.name, r.type)));
  s.Write(nullptr, [](Tx& tx) {
    // Gives na three links and nc one, while nb and nd have none. A join that multiplied rows
    // would show na three times in the list or raise the counts.
    for (const char* t : {"t1", "t2", "t3"}) {
      testrows::Task(tx, t, "p1");
      testrows::TaskNotifier(tx, t, "na");
    }
    testrows::Task(tx, "t4", "p2");
    testrows::TaskNotifier(tx, "t4", "nc");
    for (const char* u : {"manager", "mixed", "executor"}) testrows::User(tx, u);
    // The user mixed has a role in both projects but is MANAGER only in p2, which shows that the
    // role is matched together with the project. ADVANCED_EXECUTOR is still not enough to see a
    // notifier.
    testrows::EffectiveRole(tx, "p1", "manager", "MANAGER");
    testrows::EffectiveRole(tx, "p1", "mixed", "EXECUTOR");
    testrows::EffectiveRole(tx, "p2", "mixed", "MANAGER");
    testrows::EffectiveRole(tx, "p1", "executor", "ADVANCED_EXECUTOR");
  });

  struct Case {
    const char* what;
    model::NotifierFilter filter;
    std::optional<model::UserId> user;
    std::vector<std::string> ids;
    std::int64_t count;
  };
  // Lets a case set just the fields it is about, within the initializer of the table. The others
  // keep their defaults, which add no condition.
  const auto filter = [](auto set) {
    model::NotifierFilter f;
    set(f);
    return f;
  };
  // The count ignores paging: limit 2 with offset 1 skips na and lists nb and nc, yet the count
  // stays 4. An offset works without a limit too, where 3 leaves only nd.
  const Case cases[] = {
      {"all", {}, std::nullopt, {"na", "nb", "nc", "nd"}, 4},
      {"issue trackers", filter([](auto& f) { f.issueTrackingFg = true; }), std::nullopt, {"nb", "nc"}, 2},
      {"message kinds", filter([](auto& f) { f.issueTrackingFg = false; }), std::nullopt, {"na", "nd"}, 2},
      {"project", filter([](auto& f) { f.projectId = "p1"; }), std::nullopt, {"na", "nb"}, 2},
      {"notifier", filter([](auto& f) { f.notifierId = "nc"; }), std::nullopt, {"nc"}, 1},
      {"manager", {}, "manager", {"na", "nb"}, 2},
      {"manager of p2 only", {}, "mixed", {"nc", "nd"}, 2},
      {"no manager role", {}, "executor", {}, 0},
      {"unknown user", {}, "nobody", {}, 0},
      {"manager and issue trackers", filter([](auto& f) { f.issueTrackingFg = true; }), "manager", {"nb"}, 1},
      {"page", filter([](auto& f) { f.limit = 2, f.offset = 1; }), std::nullopt, {"nb", "nc"}, 4},
      {"offset only", filter([](auto& f) { f.offset = 3; }), std::nullopt, {"nd"}, 4},
  };
  testrows::ExpectListsAndCounts(
      cases, [&](const auto& f, const auto& u) { return ReadNotifierReportEntities(s, tool::Context::Background(), nullptr, f, u); },
      [&](const auto& f, const auto& u) { return ReadNotifierReportEntityCount(s, tool::Context::Background(), nullptr, f, u); },
      [](const auto& row) { return row.NotifierId; });
  // In name order index 0 is Alpha, 1 is Bravo and 2 is Charlie; the checks below depend on that.
  const auto all = ReadNotifierReportEntities(s, tool::Context::Background(), nullptr, {}, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  const model::NotifierReport alpha = all[0].Fill();
  EXPECT_EQ(alpha.taskCount, 3);
  EXPECT_EQ(alpha.notifierType, model::NotifierType::Slack);
  EXPECT_EQ(alpha.projectId, "p1");
  EXPECT_TRUE(alpha.enabledFg);
  EXPECT_EQ(alpha.creationTs, kCreated);
  // Bravo has no links. The outer join still yields one row for it, which must count as 0 tasks.
  EXPECT_EQ(all[1].TaskCount, 0);
  EXPECT_EQ(all[2].TaskCount, 1);
}

// Turns a Slack notifier into an email one and checks which columns follow the edit and which keep
// their stored values.
TEST_P(NotifierStoreTest, UpdateKeepsUnreplacedSecretsAndMayChangeTheKind) {
  Store& s = Open();
  model::NotifierEdit slack = Edit("Chat", "SLACK");
  slack.slackNotifier = model::WebhookNotifierEdit{"https://hooks"};
  entity::NotifierEntity e = NewNotifier("n1", "p1", slack);
  e.EncryptedWebhookNotifierUrl = "enc-url";
  CreateNotifierEntity(s, nullptr, e);

  // The service's update: start from the stored row, apply the edit, set the time.
  entity::NotifierEntity changed = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "n1");
  model::NotifierEdit email = Edit("Mail", "EMAIL");
  email.enabledFg = false;
  email.emailNotifier.emplace();
  email.emailNotifier->smtpHost = "smtp";
  email.emailNotifier->smtpPort = 25;
  // Replaces the kind and the sections but leaves the encrypted url alone, since the edit brings
  // no new one. That is how a secret survives an update that does not mention it.
  changed.LoadEdit(email);
  changed.UpdateTs = kCreated + 1;
  changed.ProjectId = "p2";  // never written by an update
  changed.CreationTs = 999;  // never written by an update
  UpdateNotifierEntity(s, nullptr, changed);

  const entity::NotifierEntity read = ReadNotifierEntity(s, tool::Context::Background(), nullptr, "n1");
  EXPECT_EQ(read.EncryptedWebhookNotifierUrl, "enc-url");
  EXPECT_EQ(read.EmailNotifierSmtpHost, "smtp");
  EXPECT_EQ(read.ProjectId, "p1");
  EXPECT_EQ(read.CreationTs, kCreated);
  EXPECT_EQ(read.UpdateTs, kCreated + 1);
  // The url column is still filled, but the kind is now EMAIL, so Fill gives an email section and
  // no Slack one.
  const model::Notifier n = read.Fill();
  EXPECT_EQ(n.name, "Mail");
  EXPECT_FALSE(n.enabledFg);
  EXPECT_FALSE(n.slackNotifier.has_value());
  ASSERT_TRUE(n.emailNotifier.has_value());
  EXPECT_EQ(n.emailNotifier->smtpPort, 25);

  // An id that names no row is no error, and changes nothing.
  changed.NotifierId = "missing";
  // Compares the whole table, so a write that hit the wrong row would be noticed as well.
  const auto before = TableRows(s, "notifier");
  EXPECT_NO_THROW(UpdateNotifierEntity(s, nullptr, changed));
  EXPECT_EQ(TableRows(s, "notifier"), before);
}

// Covers removal from both ends: deleting a notifier takes its task links along, and deleting a
// project takes its notifiers along.
TEST_P(NotifierStoreTest, DeletionRemovesLinksAndFollowsTheProject) {
  Store& s = Open();
  CreateNotifierEntity(s, nullptr, NewNotifier("n1", "p1", Edit("One", "NTFY")));
  CreateNotifierEntity(s, nullptr, NewNotifier("n2", "p2", Edit("Two", "NTFY")));
  s.Write(nullptr, [](Tx& tx) {
    testrows::Task(tx, "t1", "p1");
    testrows::TaskNotifier(tx, "t1", "n1");
  });
  // A duplicate id or an unknown project is refused.
  EXPECT_THROW(CreateNotifierEntity(s, nullptr, NewNotifier("n1", "p1", Edit("Again", "NTFY"))), std::exception);
  EXPECT_THROW(CreateNotifierEntity(s, nullptr, NewNotifier("n3", "nope", Edit("Orphan", "NTFY"))), std::exception);

  DeleteNotifierEntity(s, nullptr, "n1");
  // Deleting an id that names no row passes quietly; an exception here would fail the test.
  DeleteNotifierEntity(s, nullptr, "missing");
  // Written as try and catch because the kind of error matters, not just that one is thrown.
  // ADD_FAILURE records the failure when the read returns normally.
  try {
    ReadNotifierEntity(s, tool::Context::Background(), nullptr, "n1");
    ADD_FAILURE() << "the notifier should be gone";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
  }
  // The link of n1 went with the notifier, although t1 and p1 still exist. By now n2 is the only
  // notifier left, so removing p2 must empty the table.
  s.Write(nullptr, [](Tx& tx) {
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM task_notifier"), 0);
    tx.Exec("DELETE FROM project WHERE project_id = 'p2'");
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM notifier"), 0);
  });
}

}  // namespace

QUARVEL_STORE_TEST_SUITE(NotifierStoreTest);

}  // namespace quarvel::store
