/*
 * Tests node storage against a database, once per parameter of the suite: writing and listing, the
 * set-filter rule, reads in overlapping transactions, and the choice of the effective credential.
 * Helpers build nodes and credentials through the store's create functions, while projects, tasks
 * and executions are inserted as raw rows in a write transaction. Filter tests compare lists of
 * names, so they check the order as well as the selection.
 */
#include "internal/store/node.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/credential.h"
#include "internal/store/node_source.h"
#include "internal/store/set_filter.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::store {
namespace {

using Names = std::vector<std::string>;

// Goes through LoadEdit, so the connection fields are filled the way an edit fills them. The
// hostname is derived from the name, for example "WEB-01.example", and the default source is the
// one that a new database already has.
entity::NodeEntity SshNode(const std::string& id, const std::string& name, const std::string& source = "internal") {
  entity::NodeEntity n;
  n.NodeId = id;
  n.CreationTs = 10;
  n.UpdateTs = 10;
  n.NodeSourceId = source;
  n.OsFamily = model::OsFamily::Unix;
  const model::NodeEdit edit{name, {}, model::OsFamily::Unix, model::ConnectionProtocolType::Ssh,
                             model::SshConnectionProtocol{"root", name + ".example", 22, std::nullopt}, std::nullopt, std::nullopt};
  n.LoadEdit(&edit);
  return n;
}

// The node has to come first, since its tags refer to it.
void AddNode(Store& s, const std::string& id, const std::string& name, const Names& tags) {
  CreateNodeEntity(s, nullptr, SshNode(id, name));
  for (const std::string& tag : tags) CreateNodeTagEntity(s, nullptr, {id, 10, tag});
}

Names NamesOf(const std::vector<entity::NodeReportEntity>& rows) {
  Names names;
  for (const auto& r : rows) names.push_back(r.Name);
  return names;
}

// The four lists have the same type, so only their position tells them apart: included names,
// included tags, excluded names, excluded tags.
model::NodeSetFilter SetFilter(Names names, Names tags, Names excludedNames, Names excludedTags) {
  model::NodeSetFilter f;
  f.names = std::move(names);
  f.tagNames = std::move(tags);
  f.excludedNames = std::move(excludedNames);
  f.excludedTagNames = std::move(excludedTags);
  return f;
}

// A password makes a password credential; without one it becomes a private-key credential whose
// key text is "key-" plus the id. The name equals the id, which lets tests look for "k1" as a
// credential name. The texts are stored as given, with no encryption on the way.
void Credential(Store& s, const std::string& id, std::optional<std::string> password) {
  entity::CredentialEntity k;
  k.CredentialId = id;
  k.CredentialType = password ? model::CredentialType::Password : model::CredentialType::Private;
  k.Name = id;
  k.EncryptedPassword = password;
  if (!password) k.EncryptedPrivateKey = "key-" + id;
  CreateCredentialEntity(s, nullptr, k);
}

class NodeStoreTest : public StoreTest {};

TEST_P(NodeStoreTest, WritesReadsTagsAndListColumns) {
  Store& s = OpenStore();
  Credential(s, "k1", "pw");
  entity::NodeEntity web = SshNode("n1", "WEB-01");
  web.CredentialId = "k1";
  CreateNodeEntity(s, nullptr, web);
  // Inserted out of order, so the sorted result below must come from the read.
  for (const char* tag : {"zeta", "alpha", "mid"}) CreateNodeTagEntity(s, nullptr, {"n1", 10, tag});
  AddNode(s, "n2", "myweb", {});
  AddNode(s, "n3", "db", {"alpha"});

  EXPECT_EQ(ReadNodeTags(s, nullptr, "n1"), (Names{"alpha", "mid", "zeta"}));
  EXPECT_TRUE(ReadNodeTags(s, nullptr, "n2").empty());
  EXPECT_TRUE(ReadNodeTags(s, nullptr, "missing").empty());

  const auto all = ReadNodeReportEntities(s, tool::Context::Background(), nullptr, {});
  // Upper-case letters sort before lower-case ones: "WEB-01" precedes "db" because W has a lower
  // character code than d. The order must be the same on each backend the suite runs on.
  ASSERT_EQ(NamesOf(all), (Names{"WEB-01", "db", "myweb"}));
  const model::NodeReport r = all[0].Fill();
  EXPECT_EQ(r.tagNames, (Names{"alpha", "mid", "zeta"}));
  EXPECT_EQ(r.nodeSourceName, "Internal nodes");
  EXPECT_EQ(r.credentialName, "k1");
  EXPECT_EQ(r.hostname, "WEB-01.example");
  // A node without tags reads as an empty list, not as a missing one.
  EXPECT_TRUE(all[2].Fill().tagNames.empty());
  EXPECT_EQ(all[2].Fill().credentialName, std::nullopt);

  model::NodeFilter search;
  search.nodeNameSearch = "web";
  EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), nullptr, search)), (Names{"WEB-01", "myweb"}));
  EXPECT_EQ(ReadNodeReportEntityCount(s, tool::Context::Background(), nullptr, search), 2);
  model::NodeFilter one;
  // All four conditions hold for "n3" and are joined by AND, so a condition on the wrong column or
  // value would empty the result.
  one.nodeId = "n3";
  one.osFamily = model::OsFamily::Unix;
  one.connectionProtocolType = model::ConnectionProtocolType::Ssh;
  one.nodeSourceId = "internal";
  EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), nullptr, one)), (Names{"db"}));
  model::NodeFilter page;
  // An offset without a limit is valid: it skips "WEB-01" and returns all the rest.
  page.offset = 1;
  EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), nullptr, page)), (Names{"db", "myweb"}));

  // Update: WINRM, a new name; creation time and source stay.
  entity::NodeEntity e = ReadNodeEntity(s, tool::Context::Background(), nullptr, "n2");
  // Moves an SSH node to WINRM; the checks below expect the new protocol to be filled and the old
  // one to be gone.
  model::NodeEdit edit{"win", {}, model::OsFamily::Windows, model::ConnectionProtocolType::Winrm, std::nullopt,
                       model::WinrmConnectionProtocol{model::WinrmAuthType::Basic, false, "admin", "win.example", 5986}, std::nullopt};
  e.LoadEdit(&edit);
  e.UpdateTs = 20;
  // This and the next value differ from the stored ones on purpose: the update must leave both
  // columns as they were.
  e.CreationTs = 99;
  e.NodeSourceId = "elsewhere";
  UpdateNodeEntity(s, nullptr, e);
  const entity::NodeEntity back = ReadNodeEntity(s, tool::Context::Background(), nullptr, "n2");
  EXPECT_EQ(back.CreationTs, 10);
  EXPECT_EQ(back.UpdateTs, 20);
  EXPECT_EQ(back.NodeSourceId, "internal");
  const model::Node node = back.Fill();
  // Has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(node.winrmConnectionProtocol);
  EXPECT_EQ(node.winrmConnectionProtocol->username, "admin");
  EXPECT_FALSE(node.sshConnectionProtocol);

  // Names are unique over all nodes; a tag once per node; the source and credential must exist.
  EXPECT_ANY_THROW(CreateNodeEntity(s, nullptr, SshNode("n9", "db")));
  // "n3" has carried this tag since its creation above.
  EXPECT_ANY_THROW(CreateNodeTagEntity(s, nullptr, {"n3", 10, "alpha"}));
  // The id and the name are both free, as the refused insert above left no row, so only the
  // unknown source can cause the error.
  EXPECT_ANY_THROW(CreateNodeEntity(s, nullptr, SshNode("n9", "x", "no-source")));
  e = SshNode("n9", "x");
  e.CredentialId = "no-credential";
  EXPECT_ANY_THROW(CreateNodeEntity(s, nullptr, e));

  DeleteInternalNodeEntity(s, nullptr, "n1");
  // The second call finds no row and must not throw.
  DeleteInternalNodeEntity(s, nullptr, "n1");
  // Written as try and catch because EXPECT_THROW checks only the type, while this needs to know
  // which error was thrown. FAIL is reached only if the read returns.
  try {
    ReadNodeEntity(s, tool::Context::Background(), nullptr, "n1");
    FAIL();
  } catch (const Error& err) {
    EXPECT_TRUE(Is(err, serviceerror::ErrItemNotFound));
  }
  EXPECT_TRUE(ReadNodeTags(s, nullptr, "n1").empty());
}

// The set-filter rule, on the node list (given and project filters) and on a task's stored filter
// together with its project's, as the fan-out of an execution applies them.
TEST_P(NodeStoreTest, SetFilterRule) {
  // The four nodes cover the combinations the cases need: a has two tags, b shares one of them, c
  // has none and d has a tag of its own.
  Store& s = OpenStore();
  AddNode(s, "1", "a", {"prod", "web"});
  AddNode(s, "2", "b", {"web"});
  AddNode(s, "3", "c", {});
  AddNode(s, "4", "d", {"db"});
  s.Write(nullptr, [](Tx& tx) {
    using testrows::FilterRow;
    // A project with no node filter at all admits no node, whereas "p-empty", whose filter has no
    // entries, admits every node. The cases below pin down this difference.
    testrows::Project(tx, "p-null", false);
    testrows::Project(tx, "p-empty");
    testrows::Project(tx, "p-web");
    // "I" marks an included entry and "E" an excluded one. Here the tag "web" admits a and b, then
    // the exclusion of the name "b" leaves only a.
    FilterRow(tx, "project_node_filter_tag_name", "project_id", "p-web", "tag_name", "web", "I");
    FilterRow(tx, "project_node_filter_node_name", "project_id", "p-web", "node_name", "b", "E");
    testrows::Project(tx, "p-excl");
    FilterRow(tx, "project_node_filter_tag_name", "project_id", "p-excl", "tag_name", "db", "E");
    testrows::Task(tx, "t-none", "p-empty");
    testrows::Task(tx, "t-bc", "p-empty");
    FilterRow(tx, "task_node_filter_node_name", "task_id", "t-bc", "node_name", "b", "I");
    FilterRow(tx, "task_node_filter_node_name", "task_id", "t-bc", "node_name", "c", "I");
    testrows::Task(tx, "t-web-not-prod", "p-empty");
    // Including "web" gives a and b, and excluding "prod" removes a, which leaves b.
    FilterRow(tx, "task_node_filter_tag_name", "task_id", "t-web-not-prod", "tag_name", "web", "I");
    FilterRow(tx, "task_node_filter_tag_name", "task_id", "t-web-not-prod", "tag_name", "prod", "E");
    testrows::Task(tx, "t-x", "p-empty");
    // No node is called "x". An include list that matches nothing must admit nothing, and must not
    // be treated like an empty one.
    FilterRow(tx, "task_node_filter_node_name", "task_id", "t-x", "node_name", "x", "I");
  });

  // A case with a task takes the raw SQL path below, which dereferences project and ignores given,
  // so such a case must name a project.
  struct Case {
    const char* what;
    std::optional<model::NodeSetFilter> given;
    std::optional<std::string> project;
    std::optional<std::string> task;
    Names expected;
  };
  const Names all{"a", "b", "c", "d"};
  // A node passes a filter when it is not excluded by name or tag and is either included by name
  // or tag or the include lists are both empty. Several filters must all admit it. In "exclusion
  // wins", a is included by name but carries the excluded tag "prod", so nothing is left. In "task
  // and project", the task admits only b, which "p-web" excludes, so the result is empty.
  const Case cases[] = {
      {"no filter", std::nullopt, std::nullopt, std::nullopt, all},
      {"four empty lists", SetFilter({}, {}, {}, {}), std::nullopt, std::nullopt, all},
      {"by name", SetFilter({"a"}, {}, {}, {}), std::nullopt, std::nullopt, {"a"}},
      {"by tag", SetFilter({}, {"web"}, {}, {}), std::nullopt, std::nullopt, {"a", "b"}},
      {"name or tag", SetFilter({"c"}, {"db"}, {}, {}), std::nullopt, std::nullopt, {"c", "d"}},
      {"exclusion wins", SetFilter({"a"}, {}, {}, {"prod"}), std::nullopt, std::nullopt, {}},
      {"excluded name", SetFilter({}, {"web"}, {"b"}, {}), std::nullopt, std::nullopt, {"a"}},
      {"only excluded names, repeated", SetFilter({}, {}, {"a", "a"}, {}), std::nullopt, std::nullopt, {"b", "c", "d"}},
      {"only excluded tags", SetFilter({}, {}, {}, {"web"}), std::nullopt, std::nullopt, {"c", "d"}},
      {"unknown name admits nothing", SetFilter({"x"}, {}, {}, {}), std::nullopt, std::nullopt, {}},
      {"case-sensitive", SetFilter({"A"}, {"WEB"}, {}, {}), std::nullopt, std::nullopt, {}},
      {"repeated include entries", SetFilter({"b", "b"}, {"db", "db"}, {}, {}), std::nullopt, std::nullopt, {"b", "d"}},
      {"project null filter", std::nullopt, "p-null", std::nullopt, {}},
      {"project empty filter", std::nullopt, "p-empty", std::nullopt, all},
      {"project filter", std::nullopt, "p-web", std::nullopt, {"a"}},
      {"project only excluding", std::nullopt, "p-excl", std::nullopt, {"a", "b", "c"}},
      {"unknown project", std::nullopt, "p-missing", std::nullopt, {}},
      {"project and given", SetFilter({"a", "c"}, {}, {}, {}), "p-excl", std::nullopt, {"a", "c"}},
      {"project and given disjoint", SetFilter({"b"}, {}, {}, {}), "p-web", std::nullopt, {}},
      {"task without rows", std::nullopt, "p-empty", "t-none", all},
      {"task by names", std::nullopt, "p-empty", "t-bc", {"b", "c"}},
      {"task and project", std::nullopt, "p-web", "t-web-not-prod", {}},
      {"task and project overlap", std::nullopt, "p-excl", "t-bc", {"b", "c"}},
      {"task tag minus tag", std::nullopt, "p-empty", "t-web-not-prod", {"b"}},
      {"task unknown name", std::nullopt, "p-empty", "t-x", {}},
      {"task under null project", std::nullopt, "p-null", "t-none", {}},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.what);
    if (c.task) {
      // The node list has no condition for a task's filter, so the statement is put together here.
      // Both fragments begin with AND, hence the always-true "1>0" before them.
      const std::string sql = "SELECT n.name FROM node n WHERE 1>0 " + TaskSetFilterCondition(kNodeSetFilterTarget, ":task_id") +
                              ProjectSetFilterCondition(kNodeSetFilterTarget, ":project_id") + "ORDER BY n.name";
      Names got;
      s.Read(nullptr, [&](Tx& tx) {
        tx.Query(sql, {{"task_id", *c.task}, {"project_id", *c.project}}, [&](const Row& row) { got.push_back(row.Text(0)); });
      });
      EXPECT_EQ(got, c.expected);
      continue;
    }
    model::NodeFilter filter;
    filter.nodeSetFilter = c.given;
    filter.projectId = c.project;
    EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), nullptr, filter)), c.expected);
    // The count has to apply the same conditions as the list for each kind of filter.
    EXPECT_EQ(ReadNodeReportEntityCount(s, tool::Context::Background(), nullptr, filter), static_cast<std::int64_t>(c.expected.size()));
  }
}

TEST_P(NodeStoreTest, ConcurrentFilteredReadsShareNothing) {
  Store& s = OpenStore();
  AddNode(s, "1", "a", {"web"});
  AddNode(s, "2", "b", {});
  model::NodeFilter filter;
  // a passes by name and by tag. b is included by name but also excluded by name, so it drops out;
  // no node carries the tag "none".
  filter.nodeSetFilter = SetFilter({"a", "b"}, {"web"}, {"b"}, {"none"});
  // Reads inside open transactions, one of them a writer, with the same filter at once.
  const auto first = s.BeginTxn();
  // PostgreSQL lets two writing transactions be open at once. On the other backend the second one
  // is read-only, because the first already holds the writer.
  const auto second = GetParam() == Backend::Postgresql ? s.BeginTxn() : s.BeginRoTxn();
  // The reads run one after another on this thread; what overlaps is the transactions. Each read
  // builds its own parameters, so using one filter in both must give the same answer.
  EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), first.get(), filter)), (Names{"a"}));
  EXPECT_EQ(NamesOf(ReadNodeReportEntities(s, tool::Context::Background(), second.get(), filter)), (Names{"a"}));
  EXPECT_EQ(ReadNodeReportEntityCount(s, tool::Context::Background(), nullptr, filter), 1);  // own transaction while the writer is held
  EXPECT_EQ(ReadNodeReportEntityCount(s, tool::Context::Background(), first.get(), filter), 1);
}

TEST_P(NodeStoreTest, EffectiveCredentials) {
  Store& s = OpenStore();
  // The two credentials differ in kind as well as id, so the checks can tell from the filled
  // secret which one was used.
  Credential(s, "k-own", "own-pw");
  Credential(s, "k-source", std::nullopt);
  entity::NodeSourceEntity source;
  source.NodeSourceId = "src";
  source.NodeSourceType = model::NodeSourceType::File;
  source.Name = "file";
  source.CredentialId = "k-source";
  CreateNodeSourceEntity(s, nullptr, source);
  entity::NodeEntity own = SshNode("n1", "own", "src");
  own.CredentialId = "k-own";
  CreateNodeEntity(s, nullptr, own);
  // Has no credential of its own, so it takes that of "src".
  CreateNodeEntity(s, nullptr, SshNode("n2", "inherits", "src"));
  // Neither this node nor the internal source has a credential.
  CreateNodeEntity(s, nullptr, SshNode("n3", "none"));
  s.Write(nullptr, [](Tx& tx) {
    testrows::Project(tx, "p");
    testrows::Task(tx, "t", "p");
    // "gone" names no node: a sub-execution may outlive its node, and the read must skip it.
    testrows::Execution(tx, "e1", "t", "node_id", {"n3", "n1", "gone"});
  });

  // Wraps the stored text, so an expected value such as "clear(own-pw)" shows that the secret went
  // through this callback.
  const auto decrypt = [](const entity::EncryptedSecret& stored) { return "clear(" + stored + ")"; };
  const auto read = [&](model::NodeWithCredentialFilter f) {
    std::vector<model::NodeWithCredential> out;
    for (const auto& e : ReadNodeWithCredentialEntities(s, nullptr, f)) out.push_back(e.Fill(decrypt));
    return out;
  };
  const auto byId = [&](const std::string& id) {
    const auto rows = read({id, std::nullopt});
    EXPECT_EQ(rows.size(), 1u);
    // EXPECT_EQ does not stop the lambda, so the empty case is handled before rows[0]. ASSERT_EQ
    // cannot be used here, because it needs a function that returns void.
    return rows.empty() ? model::NodeWithCredential{} : rows[0];
  };

  model::NodeWithCredential n = byId("n1");
  EXPECT_EQ(n.credentialId, "k-own");
  EXPECT_EQ(n.credentialPassword, "clear(own-pw)");
  // The source's credential has a private key; finding one here would mean that the two
  // credentials were mixed.
  EXPECT_EQ(n.credentialPrivateKey, std::nullopt);
  ASSERT_TRUE(n.sshConnectionProtocol);
  EXPECT_EQ(n.sshConnectionProtocol->hostname, "own.example");
  n = byId("n2");
  EXPECT_EQ(n.credentialId, "k-source");
  EXPECT_EQ(n.credentialType, model::CredentialType::Private);
  EXPECT_EQ(n.credentialPrivateKey, "clear(key-k-source)");
  n = byId("n3");
  // The node is still returned, with all five credential fields unset, because the query joins the
  // credential with a LEFT JOIN.
  EXPECT_FALSE(n.credentialId || n.credentialType || n.credentialPassword || n.credentialPrivateKey || n.credentialPassphrase);

  // The nodes of an execution, by name; a sub-execution of a deleted node gives nothing.
  std::vector<std::string> ids;
  for (const auto& x : read({std::nullopt, "e1"})) ids.push_back(x.nodeId);
  EXPECT_EQ(ids, (Names{"n3", "n1"}));  // "none" < "own"
  // Without an id or an execution, the filter leaves nothing out.
  EXPECT_EQ(read({std::nullopt, std::nullopt}).size(), 3u);

  // Deleting credentials falls back as the foreign keys say: the node to its source's, then to none.
  DeleteCredentialEntity(s, nullptr, "k-own");
  EXPECT_EQ(ReadNodeEntity(s, tool::Context::Background(), nullptr, "n1").CredentialId, std::nullopt);
  // The node's column is now NULL, so the coalesce in the query moves on to the credential of
  // "src".
  EXPECT_EQ(byId("n1").credentialId, "k-source");
  DeleteCredentialEntity(s, nullptr, "k-source");
  EXPECT_EQ(byId("n1").credentialId, std::nullopt);
  EXPECT_EQ(byId("n2").credentialId, std::nullopt);
  // Deleting the source's credential clears only the reference to it; the source and its nodes
  // remain.
  EXPECT_EQ(ReadNodeEntity(s, tool::Context::Background(), nullptr, "n2").NodeSourceId, "src");
}

QUARVEL_STORE_TEST_SUITE(NodeStoreTest);

}  // namespace
}  // namespace quarvel::store
