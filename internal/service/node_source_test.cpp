/*
 * Drives the node source calls against a store and checks the outcome in the stored rows. A test
 * opens the service, writes a YAML list into the fixture's directory or sets the answer of a local
 * HTTP server, and then synchronises. Follow-up lists within a test build on the nodes left by the
 * earlier ones, so the order of the steps matters. The helpers of the fixture use service_, hence
 * OpenService has to come first.
 */
#include "internal/service/node_source.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/service/node.h"
#include "internal/service/scheduler.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/node.h"
#include "internal/store/node_source.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using namespace std::chrono_literals;
using store::tasktest::ExpectSentinel;

// A local server of one node list: its status and body can change between requests.
class ListServer {
 public:
  // Returns only once the server reports that it runs. The port is chosen by the system and known
  // before the thread starts, so Url is right from the start. The handler runs on the server's own
  // threads, which is why the answer is read under the mutex.
  ListServer() {
    server_.Get("/nodes.json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      const std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ListServer() {
    // stop makes listen_after_bind return; without the join, destroying the still joinable thread
    // would end the process.
    server_.stop();
    thread_.join();
  }
  void Answer(int status, const std::string& body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/nodes.json"; }
  std::atomic<int> hits = 0;

 private:
  httplib::Server server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "[]";
  int port_ = 0;
  std::thread thread_;
};

class NodeSourceServiceTest : public ServiceTest {
 protected:
  // The list is not read by the creation; a test has to call SyncNodeSource to get nodes.
  model::NodeSourceId CreateFileSource(const std::string& yaml) {
    WriteList(yaml);
    model::NodeSourceNew source;
    source.nodeSourceType = model::NodeSourceType::File;
    source.name = "inventory";
    source.filePath = ListPath();
    return CreateNodeSource(*service_, source).nodeSourceId;
  }
  std::string ListPath() const { return dir_ + "/nodes.yml"; }
  // The temporary stream is closed at the end of the statement, so the text is written out before
  // the next synchronisation reads it. Opening truncates, so a new list replaces the former one.
  void WriteList(const std::string& yaml) { std::ofstream(ListPath()) << yaml; }
  // name -> node row of the source
  std::map<std::string, entity::NodeEntity> Nodes(const model::NodeSourceId& id) {
    std::map<std::string, entity::NodeEntity> nodes;
    for (auto& n : store::ReadNodeSourceNodeEntities(*store_, nullptr, id)) nodes.emplace(n.Name, n);
    return nodes;
  }
  std::optional<model::NodeSourceSyncStatus> LastStatus(const model::NodeSourceId& id) {
    return store::ReadNodeSourceEntity(*store_, tool::Context::Background(), nullptr, id).LastSyncStatus;
  }
  bool SyncScheduled(const model::NodeSourceId& id) {
    // The map is guarded by its own lock, as a running scheduler may change it in the meantime.
    const tool::MutexLock lock(service_->scheduler->scheduledNodeSourceEntryMap.lock);
    return service_->scheduler->scheduledNodeSourceEntryMap.entries.contains(id);
  }
};

TEST_P(NodeSourceServiceTest, EditsAreNormalisedAndChecked) {
  Service& s = OpenService();
  using Edit = std::function<void(model::NodeSourceNew&)>;
  // Each case starts from a valid file source and breaks one rule. The case of a URL source
  // without a URL still has the file path set, which does not count for its type.
  const struct {
    const char* name;
    Edit edit;
    const Sentinel* error;
  } refused[] = {
      {"empty name", [](auto& n) { n.name = ""; }, &ErrNodeSourceNameEmpty},
      {"file without path", [](auto& n) { n.filePath = ""; }, &ErrFilePathEmpty},
      {"url without url", [](auto& n) { n.nodeSourceType = model::NodeSourceType::Url; }, &ErrURLEmpty},
      {"schedule without cron", [](auto& n) { n.scheduledSyncFg = true, n.cronExpression = "  "; }, &ErrCronExpressionEmpty},
      {"seconds field", [](auto& n) { n.scheduledSyncFg = true, n.cronExpression = "*/2 * * * * *"; }, &ErrCronExpressionInvalid},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    model::NodeSourceNew n;
    n.nodeSourceType = model::NodeSourceType::File;
    n.name = "f";
    n.filePath = "/srv/nodes.yml";
    c.edit(n);
    ExpectSentinel(*c.error, {[&] { CreateNodeSource(s, n); }});
  }
  EXPECT_TRUE(store::ReadNodeSourceReportEntities(*store_, tool::Context::Background(), nullptr, {}).size() == 1);  // only "internal"

  model::NodeSourceNew url;
  url.nodeSourceType = model::NodeSourceType::Url;
  url.name = "cmdb";
  url.urlPath = "https://cmdb.example/nodes.json";
  // Leftovers of another type and blank values are given on purpose: the path, the empty
  // credential id and the unused expression must not reach the store.
  url.filePath = "/dropped";
  url.credentialId = "";
  url.cronExpression = "0 9 * * *";  // dropped: not scheduled
  const model::NodeSource created = CreateNodeSource(s, url);
  EXPECT_FALSE(created.filePath);
  EXPECT_FALSE(created.credentialId);
  EXPECT_EQ(created.scheduledSyncFg, false);
  EXPECT_FALSE(created.cronExpression);
  EXPECT_FALSE(SyncScheduled(created.nodeSourceId));

  // The type stays; the flag on schedules it, off unschedules it and drops the expression.
  model::NodeSourceEdit edit = url;
  edit.scheduledSyncFg = true;
  edit.cronExpression = " 0 9 * * * ";
  EXPECT_EQ(UpdateNodeSource(s, created.nodeSourceId, edit).cronExpression, "0 9 * * *");
  EXPECT_TRUE(SyncScheduled(created.nodeSourceId));
  // The edit still carries the expression, so its absence in the answer comes from the switch
  // alone.
  edit.scheduledSyncFg = false;
  EXPECT_FALSE(UpdateNodeSource(s, created.nodeSourceId, edit).cronExpression);
  EXPECT_FALSE(SyncScheduled(created.nodeSourceId));
  EXPECT_EQ(ReadNodeSource(s, tool::Context::Background(), created.nodeSourceId).nodeSourceType, model::NodeSourceType::Url);

  // "internal" may get a default credential; its paths and schedule are always cleared.
  model::NodeSourceEdit internal;
  internal.name = "Internal nodes";
  internal.filePath = "/x";
  internal.scheduledSyncFg = true;
  const model::NodeSource updated = UpdateNodeSource(s, "internal", internal);
  EXPECT_FALSE(updated.filePath);
  // Tests the optional itself: for an internal source the switch is absent, where a URL source
  // gets false.
  EXPECT_FALSE(updated.scheduledSyncFg);
  ExpectSentinel(ErrInternalNodeSourceNotDeletable, {[&] { DeleteNodeSource(s, "internal"); }});
  ExpectSentinel(ErrInternalNodeSourceNotSyncable, {[&] { SyncNodeSource(s, "internal"); }});
  // edit has a name, so the lookup is what fails; an empty name would be refused before it.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateNodeSource(s, "nope", edit); }, [&] { SyncNodeSource(s, "nope"); },
                                   [&] { DeleteNodeSource(s, "nope"); }, [&] { ReadNodeSourceReport(s, tool::Context::Background(), "nope"); }});
}

TEST_P(NodeSourceServiceTest, AYamlFileSyncKeepsIdsByNameAndIsAllOrNothing) {
  OpenService();
  // The three entries cover the forms of connection settings: a nested SSH section, the flat
  // fields, and a WinRM section with its port left out.
  const model::NodeSourceId id = CreateFileSource(R"(
- name: web
  tagNames: [front, prod]
  sshConnectionProtocol: {username: deploy, hostname: web.example, port: 2222}
- name: legacy
  username: old
  hostname: 10.0.0.7
  sshPort: 2200
- name: win
  osFamily: WINDOWS
  connectionProtocolType: WINRM
  winrmConnectionProtocol: {authType: NTLM, ignoreSslCert: true, username: admin, hostname: win.example}
)");
  model::NodeSourceSyncReport report = SyncNodeSource(*service_, id);
  // The message is streamed only when the check fails, and then errorMessage is set.
  EXPECT_FALSE(report.errorMessage) << *report.errorMessage;
  auto first = Nodes(id);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first["legacy"].Username, "old");
  EXPECT_EQ(first["legacy"].Port, 2200);
  EXPECT_EQ(first["win"].Port, 5986);
  EXPECT_EQ(store::ReadNodeTags(*store_, nullptr, first["web"].NodeId), (std::vector<std::string>{"front", "prod"}));
  EXPECT_EQ(LastStatus(id), model::NodeSourceSyncStatus::Done);
  // Pinned directly in the store, as no node is contacted here; the values need only be
  // recognisable.
  store::PinNodeHostKeyFingerprint(*store_, nullptr, first["web"].NodeId, "SHA256:web");
  store::PinNodeHostKeyFingerprint(*store_, nullptr, first["legacy"].NodeId, "SHA256:legacy");

  // "web" stays (same address: its pin too), "legacy" moves to another host (pin dropped),
  // "win" leaves, "db" comes.
  WriteList(R"(
- name: web
  sshConnectionProtocol: {username: deploy, hostname: web.example, port: 2222}
- name: legacy
  username: old
  hostname: 10.0.0.8
- name: db
  sshConnectionProtocol: {username: pg, hostname: db.example}
)");
  report = SyncNodeSource(*service_, id);
  EXPECT_FALSE(report.errorMessage);
  auto second = Nodes(id);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second["web"].NodeId, first["web"].NodeId);
  EXPECT_EQ(second["web"].CreationTs, first["web"].CreationTs);
  EXPECT_EQ(second["web"].HostKeyFingerprint, "SHA256:web");
  EXPECT_TRUE(store::ReadNodeTags(*store_, nullptr, first["web"].NodeId).empty());
  // The name decides the id and the address the pin: legacy keeps the one and loses the other.
  EXPECT_EQ(second["legacy"].NodeId, first["legacy"].NodeId);
  EXPECT_FALSE(second["legacy"].HostKeyFingerprint);
  EXPECT_FALSE(second.contains("win"));
  EXPECT_NE(second["db"].NodeId, first["web"].NodeId);

  // One bad entry at index 3: nothing changes, the report names it.
  WriteList(R"(
- {name: a1, hostname: a1.example, username: u}
- {name: a2, hostname: a2.example, username: u}
- {name: a3, hostname: a3.example, username: u}
- {name: bad, hostname: "-oProxyCommand=touch", username: u}
- {name: a4, hostname: a4.example, username: u}
)");
  report = SyncNodeSource(*service_, id);
  // The report carries the reason for the entry, while errorMessage gives just the number of bad
  // ones.
  EXPECT_EQ(report.errorMessage, "1 nodes could not be synced");
  ASSERT_EQ(report.badNodeReports.size(), 1u);
  EXPECT_EQ(report.badNodeReports[0].index, 3);
  EXPECT_EQ(report.badNodeReports[0].name, "bad");
  EXPECT_EQ(report.badNodeReports[0].error, ErrHostnameInvalid.Text());
  // Still web, legacy and db: the four valid entries of the refused list were not stored either.
  EXPECT_EQ(Nodes(id).size(), 3u);
  EXPECT_EQ(Nodes(id)["web"].NodeId, first["web"].NodeId);
  EXPECT_EQ(LastStatus(id), model::NodeSourceSyncStatus::Failed);

  // An empty list empties the source.
  WriteList("[]");
  EXPECT_FALSE(SyncNodeSource(*service_, id).errorMessage);
  EXPECT_TRUE(Nodes(id).empty());
}

TEST_P(NodeSourceServiceTest, ListFailuresChangeNothingAndEchoNoContent) {
  OpenService();
  const model::NodeSourceId id = CreateFileSource("- {name: keep, hostname: keep.example, username: u}\n");
  ASSERT_FALSE(SyncNodeSource(*service_, id).errorMessage);
  // A node made by hand holds the name, since names are unique across sources.
  model::NodeEdit other;
  other.name = "taken";
  other.sshConnectionProtocol = model::SshConnectionProtocol{"u", "taken.example", 22, std::nullopt};
  CreateInternalNode(*service_, other);

  const struct {
    const char* name;
    std::string yaml;
    std::string error;
    // Number of entries reported; 0 where the list as a whole is refused, before its entries are
    // looked at one by one.
    std::size_t bad;
  } cases[] = {
      {"duplicate names", "- {name: x, hostname: h, username: u}\n- {name: x, hostname: h2, username: u}\n",
       ErrNodeSourceURLContainsDuplicateNodeNames.Text(), 0},
      {"not a list", "name: secret-content\n", ErrUnableParseNodeSource.Text(), 0},
      {"text where a number goes", "- {name: x, hostname: h, username: u, sshPort: secret-content}\n",
       ErrUnableParseNodeSource.Text(), 0},
      {"map where a text goes", "- {name: {secret: content}}\n", ErrUnableParseNodeSource.Text(), 0},
      {"null entry", "- {name: x, hostname: h, username: u}\n-\n", ErrUnableParseNodeSource.Text(), 0},
      {"broken yaml", "- [secret-content\n", ErrUnableParseNodeSource.Text(), 0},
      // Both entries are reported, and the transaction still works after the refused insert.
      {"name of another source", "- {name: taken, hostname: h, username: u}\n- {name: '', hostname: h, username: u}\n",
       "2 nodes could not be synced", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteList(c.yaml);
    const model::NodeSourceSyncReport report = SyncNodeSource(*service_, id);
    // Compared as a whole, so a message with a piece of the list, such as secret-content, would
    // fail.
    EXPECT_EQ(report.errorMessage, c.error);
    EXPECT_EQ(report.badNodeReports.size(), c.bad);
    EXPECT_EQ(Nodes(id).size(), 1u);
  }
  WriteList("- {name: taken, hostname: h, username: u}\n");
  // Synchronised alone, so that the first report is surely the one for the taken name.
  EXPECT_EQ(SyncNodeSource(*service_, id).badNodeReports.at(0).error, ErrNodeNameAlreadyUsed.Text());

  std::filesystem::remove(ListPath());
  EXPECT_EQ(SyncNodeSource(*service_, id).errorMessage, ErrNodeSourceUnreachable.Text());
  EXPECT_EQ(LastStatus(id), model::NodeSourceSyncStatus::Failed);

  // Deleting the source takes its nodes.
  const std::string kept = Nodes(id).at("keep").NodeId;
  DeleteNodeSource(*service_, id);
  // The id was noted beforehand: looked up by id, a node left behind without its source would
  // still be found.
  EXPECT_THROW(store::ReadNodeEntity(*store_, tool::Context::Background(), nullptr, kept), Error);
}

TEST_P(NodeSourceServiceTest, AJsonUrlSourceIsReadWhateverTheStatus) {
  ListServer server;
  OpenService();
  model::NodeSourceNew source;
  source.nodeSourceType = model::NodeSourceType::Url;
  source.name = "cmdb";
  source.urlPath = server.Url();
  const model::NodeSourceId id = CreateNodeSource(*service_, source).nodeSourceId;

  // The status is ignored and the body alone counts: this 500 syncs, while the 404 below fails
  // because its body is not JSON.
  server.Answer(500, R"([{"name":"api","tagNames":["x"],"sshConnectionProtocol":{"username":"u","hostname":"api.example"}}])");
  EXPECT_FALSE(SyncNodeSource(*service_, id).errorMessage);
  const std::string apiId = Nodes(id).at("api").NodeId;
  EXPECT_EQ(Nodes(id).at("api").Port, 22);
  EXPECT_FALSE(SyncNodeSource(*service_, id).errorMessage);
  EXPECT_EQ(Nodes(id).at("api").NodeId, apiId);

  server.Answer(404, "<html>secret-content</html>");
  EXPECT_EQ(SyncNodeSource(*service_, id).errorMessage, ErrUnableParseNodeSource.Text());
  server.Answer(200, R"([{"name":"a","username":"u","hostname":"h"},{"name":"a","username":"u","hostname":"h"}])");
  EXPECT_EQ(SyncNodeSource(*service_, id).errorMessage, ErrNodeSourceURLContainsDuplicateNodeNames.Text());
  EXPECT_EQ(Nodes(id).size(), 1u);

  // Takes over just the edit part of source; the type is not in it and stays as stored.
  model::NodeSourceEdit away = source;
  // The update accepts this address, as it checks only that one is given; the scheme is refused
  // when the list is fetched.
  away.urlPath = "ftp://127.0.0.1/nodes.json";
  UpdateNodeSource(*service_, id, away);
  EXPECT_EQ(SyncNodeSource(*service_, id).errorMessage, ErrNodeSourceUnreachable.Text());
}

TEST_P(NodeSourceServiceTest, AScheduledSyncRunsUntilItsScheduleIsRemoved) {
  ListServer server;
  Service& s = OpenService();
  // The other tests look at the schedule map alone and do without Start; here firings are needed.
  s.Start();
  model::NodeSourceNew source;
  source.nodeSourceType = model::NodeSourceType::Url;
  source.name = "cmdb";
  source.urlPath = server.Url();
  source.scheduledSyncFg = true;
  source.cronExpression = "@every 1s";
  const model::NodeSourceId id = CreateNodeSource(s, source).nodeSourceId;
  // A second hit shows that the schedule repeats.
  ASSERT_TRUE(WaitUntil([&] { return server.hits >= 2; }));
  // Waited for separately, because the hit is counted before the outcome is stored.
  EXPECT_TRUE(WaitUntil([&] { return LastStatus(id) == model::NodeSourceSyncStatus::Done; }));

  // A restarted server schedules it again from the store.
  CloseService();
  // Taken anew, since s referred to the service just closed.
  Service& restarted = OpenService();
  restarted.Start();
  EXPECT_TRUE(SyncScheduled(id));

  model::NodeSourceEdit off = source;
  off.scheduledSyncFg = false;
  UpdateNodeSource(restarted, id, off);
  EXPECT_FALSE(SyncScheduled(id));
  // A firing that started before the update may still end; none starts after it.
  const int afterUpdate = server.hits + 1;
  std::this_thread::sleep_for(2500ms);  // two intervals watched, not waited for
  // With 5 hits at the update the bound is 6, while a schedule still running would bring about 7
  // in two intervals.
  EXPECT_LE(server.hits, afterUpdate);
}

QUARVEL_STORE_TEST_SUITE(NodeSourceServiceTest);

}  // namespace
}  // namespace quarvel::service
