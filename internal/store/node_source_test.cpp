/*
 * Tests the node source functions against a database, each test running once per parameter of the
 * suite. The helpers build small source and node rows, the tests write them through the store's
 * own functions and then check what reports, counts and single reads return. Every test opens its
 * own store and finds the "internal" source already there.
 */
#include "internal/store/node_source.h"

#include <gtest/gtest.h>

#include "internal/store/credential.h"
#include "internal/store/node.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

// scheduled has three states, and nullopt is stored as a NULL flag. Only a source scheduled with
// true gets a cron expression and only a URL source gets a URL; a FILE source is left without a
// path.
entity::NodeSourceEntity Source(const std::string& id, model::NodeSourceType type, const std::string& name,
                                std::optional<bool> scheduled) {
  entity::NodeSourceEntity e;
  e.NodeSourceId = id;
  e.CreationTs = 10;
  e.UpdateTs = 10;
  e.NodeSourceType = type;
  e.Name = name;
  e.ScheduledSyncFg = scheduled;
  if (scheduled.value_or(false)) e.CronExpression = "*/5 * * * *";
  if (type == model::NodeSourceType::Url) e.UrlPath = "https://example.invalid/nodes.json";
  return e;
}

// Gives each node one tag, so the deletion test can tell from the rows in node_tag whether tags
// went with their nodes. The name is derived from the id because node names must be unique.
void AddNode(Store& s, const std::string& id, const std::string& sourceId) {
  entity::NodeEntity n;
  n.NodeId = id;
  n.NodeSourceId = sourceId;
  n.Name = "node-" + id;
  n.OsFamily = model::OsFamily::Unix;
  n.ConnectionProtocolType = model::ConnectionProtocolType::Ssh;
  CreateNodeEntity(s, nullptr, n);
  CreateNodeTagEntity(s, nullptr, {id, 1, "t"});
}

// Keeps the order of the rows, so comparing ids also checks the sorting.
std::vector<std::string> Ids(const std::vector<entity::NodeSourceReportEntity>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.NodeSourceId);
  return ids;
}

class NodeSourceStoreTest : public StoreTest {};

TEST_P(NodeSourceStoreTest, FreshDatabaseListsTheInternalSource) {
  Store& s = OpenStore();
  const auto rows = ReadNodeSourceReportEntities(s, tool::Context::Background(), nullptr, {});
  ASSERT_EQ(rows.size(), 1u);
  const model::NodeSourceReport r = rows[0].Fill();
  EXPECT_EQ(r.nodeSourceId, "internal");
  EXPECT_EQ(r.nodeSourceType, model::NodeSourceType::Internal);
  EXPECT_EQ(r.name, "Internal nodes");
  EXPECT_EQ(r.nodeCount, 0);
  // Each operand is an optional that counts as true once it holds a value, even the value false,
  // so this one check fails if any of the six is set.
  EXPECT_FALSE(r.credentialId || r.credentialName || r.scheduledSyncFg || r.cronExpression || r.lastSyncStatus || r.lastSyncTs);
}

TEST_P(NodeSourceStoreTest, FiltersNodeCountsAndCredentialNames) {
  Store& s = OpenStore();
  entity::CredentialEntity k;
  k.CredentialId = "k1";
  k.CredentialType = model::CredentialType::Password;
  k.Name = "deploy";
  // Stored first, because the file source below refers to it.
  CreateCredentialEntity(s, nullptr, k);
  entity::NodeSourceEntity file = Source("s-file", model::NodeSourceType::File, "Beta file", true);
  file.CredentialId = "k1";
  CreateNodeSourceEntity(s, nullptr, file);
  CreateNodeSourceEntity(s, nullptr, Source("s-url", model::NodeSourceType::Url, "Alpha url", false));
  CreateNodeSourceEntity(s, nullptr, Source("s-unset", model::NodeSourceType::Url, "Charlie unset", std::nullopt));
  for (const char* id : {"n1", "n2", "n3"}) AddNode(s, id, "s-file");
  AddNode(s, "n4", "internal");

  const auto all = ReadNodeSourceReportEntities(s, tool::Context::Background(), nullptr, {});
  // The names sort as "Alpha url", "Beta file", "Charlie unset", "Internal nodes", an order that
  // neither the ids nor the order of insertion would give.
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"s-url", "s-file", "s-unset", "internal"}));  // by name
  EXPECT_EQ(all[1].NodeCount, 3);  // nodes, not node tags
  EXPECT_EQ(all[1].CredentialName, "deploy");
  EXPECT_EQ(all[3].NodeCount, 1);

  struct Case {
    model::NodeSourceFilter filter;
    std::vector<std::string> ids;
  };
  model::NodeSourceFilter scheduled, unscheduled, byType, byId, page;
  scheduled.scheduledSyncFg = true;
  unscheduled.scheduledSyncFg = false;  // a NULL flag is neither
  byType.nodeSourceType = model::NodeSourceType::Url;
  byId.nodeSourceId = "s-file";
  // Skips "s-url" and takes the next two of the four sources: "s-file" and "s-unset".
  page.limit = 2;
  page.offset = 1;
  const Case cases[] = {{scheduled, {"s-file"}}, {unscheduled, {"s-url"}}, {byType, {"s-url", "s-unset"}},
                        {byId, {"s-file"}}, {page, {"s-file", "s-unset"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(ReadNodeSourceReportEntities(s, tool::Context::Background(), nullptr, c.filter)), c.ids);
    // The count ignores limit and offset, so it is compared with the list read without them. For
    // the page case the list has 2 rows while the count is 4.
    model::NodeSourceFilter unpaged = c.filter;
    unpaged.limit = unpaged.offset = std::nullopt;
    EXPECT_EQ(ReadNodeSourceReportEntityCount(s, tool::Context::Background(), nullptr, c.filter),
              static_cast<std::int64_t>(ReadNodeSourceReportEntities(s, tool::Context::Background(), nullptr, unpaged).size()));
  }

  // Deleting the credential clears the reference and leaves the source in place, and the report
  // still lists it thanks to its LEFT JOIN.
  DeleteCredentialEntity(s, nullptr, "k1");
  const auto after = ReadNodeSourceReportEntities(s, tool::Context::Background(), nullptr, byId);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].CredentialId, std::nullopt);
  EXPECT_EQ(after[0].CredentialName, std::nullopt);
}

TEST_P(NodeSourceStoreTest, EditKeepsTypeAndLastSyncAndSyncWritesOnlyItsOutcome) {
  Store& s = OpenStore();
  CreateNodeSourceEntity(s, nullptr, Source("s1", model::NodeSourceType::File, "file", true));
  // Gives the row a sync outcome before it is read, so the edit has one to carry.
  UpdateNodeSourceLastSync(s, nullptr, "s1", model::NodeSourceSyncStatus::Failed, 500);

  // An edit that started before the sync ended writes the sync outcome it read; the sync's own
  // update touches nothing else.
  entity::NodeSourceEntity e = ReadNodeSourceEntity(s, tool::Context::Background(), nullptr, "s1");
  const model::NodeSourceEdit edit{"renamed", std::nullopt, "/srv/nodes.yaml", std::nullopt, false, std::nullopt};
  e.LoadEdit(&edit);
  e.UpdateTs = 600;
  e.NodeSourceType = model::NodeSourceType::Url;  // never written
  UpdateNodeSourceEntity(s, nullptr, e);
  // Runs after the edit and changes only the sync columns: status and time become Done and 700,
  // while the name stays "renamed".
  UpdateNodeSourceLastSync(s, nullptr, "s1", model::NodeSourceSyncStatus::Done, 700);

  const entity::NodeSourceEntity back = ReadNodeSourceEntity(s, tool::Context::Background(), nullptr, "s1");
  EXPECT_EQ(back.Name, "renamed");
  EXPECT_EQ(back.NodeSourceType, model::NodeSourceType::File);
  EXPECT_EQ(back.CreationTs, 10);
  // Still the edit's 600 and not the later sync's 700.
  EXPECT_EQ(back.UpdateTs, 600);
  EXPECT_EQ(back.FilePath, "/srv/nodes.yaml");
  // Passes only for a stored false; an unset flag would not compare equal.
  EXPECT_EQ(back.ScheduledSyncFg, false);
  EXPECT_EQ(back.CronExpression, std::nullopt);
  EXPECT_EQ(back.LastSyncStatus, model::NodeSourceSyncStatus::Done);
  EXPECT_EQ(back.LastSyncTs, 700);

  const model::NodeSource read = back.Fill();
  EXPECT_EQ(read.nodeSourceType, model::NodeSourceType::File);
  EXPECT_EQ(read.filePath, "/srv/nodes.yaml");
  EXPECT_EQ(read.urlPath, std::nullopt);
}

TEST_P(NodeSourceStoreTest, DeleteTakesItsNodesAndTags) {
  Store& s = OpenStore();
  CreateNodeSourceEntity(s, nullptr, Source("s1", model::NodeSourceType::File, "file", false));
  AddNode(s, "n1", "s1");
  // Belongs to another source and has to survive the deletion of "s1".
  AddNode(s, "n2", "internal");
  DeleteNodeSourceEntity(s, nullptr, "s1");
  DeleteNodeSourceEntity(s, nullptr, "s1");  // a missing id is no error
  EXPECT_THROW(ReadNodeSourceEntity(s, tool::Context::Background(), nullptr, "s1"), Error);
  EXPECT_THROW(ReadNodeEntity(s, tool::Context::Background(), nullptr, "n1"), Error);
  EXPECT_EQ(ReadNodeEntity(s, tool::Context::Background(), nullptr, "n2").Name, "node-n2");
  s.Read(nullptr, [](Tx& tx) {
    // Two tags were written, one per node; the one left is that of "n2".
    tx.Query("SELECT count(*) FROM node_tag", {}, [](const Row& row) { EXPECT_EQ(row.Int(0), 1); });
  });
}

// gtest runs TEST_P bodies only for an instantiated suite.
QUARVEL_STORE_TEST_SUITE(NodeSourceStoreTest);

}  // namespace
}  // namespace quarvel::store
