/*
 * Checks the rules for nodes, their credentials, their pings and their host key pins. The first
 * test calls checkNode on unsaved edits; the others create nodes through the service and read them
 * back, partly from the store. Tests that need an SSH or WinRM server look for one through FromEnv
 * and skip without it. The test of the pin is one long sequence up to its last part: each step
 * starts from the pin that the step before has left, so steps cannot be moved alone.
 */
#include "internal/service/node.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/service/credential.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/winrmManager/test_wsman.h"
#include "internal/winrmManager/winrm_client.h"
#include "internal/store/node.h"
#include "internal/store/node_source.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// Unknown for family and protocol and port 0 stand for values not given; checkNode turns them into
// UNIX, SSH and 22. No host key is given.
model::NodeEdit SshNode(const std::string& name, const std::string& host = "db1.example", std::int64_t port = 0) {
  model::NodeEdit n;
  n.name = name;
  n.osFamily = model::OsFamily::Unknown;
  n.connectionProtocolType = model::ConnectionProtocolType::Unknown;
  n.sshConnectionProtocol = model::SshConnectionProtocol{"deploy", host, port, std::nullopt};
  return n;
}

// Port 0 becomes 5986 in checkNode. The SSH section is removed, so a check that looked at the
// wrong section would fail.
model::NodeEdit WinrmNode(const std::string& name) {
  model::NodeEdit n = SshNode(name);
  n.osFamily = model::OsFamily::Windows;
  n.connectionProtocolType = model::ConnectionProtocolType::Winrm;
  n.sshConnectionProtocol.reset();
  n.winrmConnectionProtocol = model::WinrmConnectionProtocol{model::WinrmAuthType::Ntlm, false, "admin", "win1.example", 0};
  return n;
}

class NodeServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp ends only that function, so this one has to return by itself,
    // before a service is opened.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
  }
  model::Credential Password(const std::string& name, const std::string& password) {
    model::CredentialNew c;
    c.credentialType = model::CredentialType::Password;
    c.name = name;
    c.password = password;
    return CreateCredential(*s_, c);
  }
  // A node of the test OpenSSH server, logging in with its ed25519 key.
  model::NodeEdit LiveNode(const sshManager::testsshd::TestSshd& sshd, const std::string& name) {
    // The key is stored as a credential at once, but the node is only returned as an edit, so that
    // a test can change it before creating it.
    model::CredentialNew key;
    key.credentialType = model::CredentialType::Private;
    key.name = name;
    key.privateKey = sshd.File("id_ed25519");
    model::NodeEdit node = SshNode(name, sshd.host, sshd.ports[0]);
    node.sshConnectionProtocol->username = sshd.user;
    node.credentialId = CreateCredential(*s_, key).credentialId;
    return node;
  }
  // Set by SetUp; it stays null in a skipped test, whose body does not run.
  Service* s_ = nullptr;
};

TEST_P(NodeServiceTest, ChecksInOrderWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(model::NodeEdit&)> change;
    const Sentinel* error;  // none: accepted
  };
  // Each case changes one thing in a valid SSH node. The rules differ by field: a # is refused
  // only at the start of a name, and a tab passes in a name but not in a host. A leading - is
  // refused in user and host, since a command line would take the value for an option.
  const Case cases[] = {
      {"empty name", [](auto& n) { n.name = ""; }, &ErrNodeNameEmpty},
      {"blank in name", [](auto& n) { n.name = "a b"; }, &ErrNodeNameCannotContainSpacesOrStart},
      {"leading #", [](auto& n) { n.name = "#a"; }, &ErrNodeNameCannotContainSpacesOrStart},
      {"inner # and tab", [](auto& n) { n.name = "a#\tb"; }, nullptr},
      {"winrm on unix", [](auto& n) { n.connectionProtocolType = model::ConnectionProtocolType::Winrm; },
       &ErrWinRMProtocolApplicableWindowsNodes},
      {"no ssh section", [](auto& n) { n.sshConnectionProtocol.reset(); }, &ErrMissingSSHConnectionProtocolDetails},
      {"empty user", [](auto& n) { n.sshConnectionProtocol->username = ""; }, &ErrUsernameEmpty},
      {"blank in user", [](auto& n) { n.sshConnectionProtocol->username = "a b"; }, &ErrUsernameCannotContainSpaces},
      {"user as option", [](auto& n) { n.sshConnectionProtocol->username = "-oProxyCommand=x"; }, &ErrUsernameInvalid},
      {"comma in user", [](auto& n) { n.sshConnectionProtocol->username = "a,b"; }, &ErrUsernameInvalid},
      {"newline in user", [](auto& n) { n.sshConnectionProtocol->username = "a\nb"; }, &ErrUsernameInvalid},
      {"empty host", [](auto& n) { n.sshConnectionProtocol->hostname = ""; }, &ErrHostnameEmpty},
      {"blank in host", [](auto& n) { n.sshConnectionProtocol->hostname = "a b"; }, &ErrHostnameCannotContainSpaces},
      {"host as option", [](auto& n) { n.sshConnectionProtocol->hostname = "-oProxyCommand=x"; }, &ErrHostnameInvalid},
      {"comma in host", [](auto& n) { n.sshConnectionProtocol->hostname = "a,b"; }, &ErrHostnameInvalid},
      {"tab in host", [](auto& n) { n.sshConnectionProtocol->hostname = "a\tb"; }, &ErrHostnameInvalid},
      {"label ends with -", [](auto& n) { n.sshConnectionProtocol->hostname = "a-.example"; }, &ErrHostnameInvalid},
      {"IPv4", [](auto& n) { n.sshConnectionProtocol->hostname = "10.0.0.1"; }, nullptr},
      {"IPv6", [](auto& n) { n.sshConnectionProtocol->hostname = "::1"; }, nullptr},
      {"windows over ssh", [](auto& n) { n.osFamily = model::OsFamily::Windows; }, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh edit per case, because checkNode writes its defaults into what it is given.
    model::NodeEdit n = SshNode("n1");
    c.change(n);
    if (c.error) ExpectSentinel(*c.error, {[&] { checkNode(n); }});
    else EXPECT_NO_THROW(checkNode(n)) << c.what;
  }
  const struct {
    std::function<void(model::WinrmConnectionProtocol&)> change;
    const Sentinel& error;
  } winrm[] = {
      {[](auto& w) { w.authType = model::WinrmAuthType::Unknown; }, ErrInvalidWinRMAuthentificationType},
      {[](auto& w) { w.username.reset(); }, ErrUsernameEmpty},
      {[](auto& w) { w.hostname = "-x"; }, ErrHostnameInvalid},
  };
  for (const auto& c : winrm) {
    model::NodeEdit n = WinrmNode("w1");
    c.change(*n.winrmConnectionProtocol);
    ExpectSentinel(c.error, {[&] { checkNode(n); }});
  }
  // Stands apart from the table, whose functions receive the section and so cannot take it away.
  model::NodeEdit noSection = WinrmNode("w1");
  noSection.winrmConnectionProtocol.reset();
  ExpectSentinel(ErrMissingWinRMConnectionProtocolDetails, {[&] { checkNode(noSection); }});

  // Defaults: UNIX over SSH on port 22; WinRM on 5986.
  model::NodeEdit plain = SshNode("n1");
  checkNode(plain);
  EXPECT_EQ(plain.osFamily, model::OsFamily::Unix);
  EXPECT_EQ(plain.connectionProtocolType, model::ConnectionProtocolType::Ssh);
  EXPECT_EQ(plain.sshConnectionProtocol->port, 22);
  model::NodeEdit w = WinrmNode("w1");
  checkNode(w);
  EXPECT_EQ(w.winrmConnectionProtocol->port, 5986);

  // A node source's entry may give its SSH settings in the older flat fields.
  model::ExternalNode flat;
  flat.name = "e1";
  flat.username = "u";
  flat.hostname = "h";
  // The entry has no SSH section at first; the check builds one from the flat fields, and the
  // missing port becomes 22.
  checkExternalNode(flat);
  EXPECT_EQ(flat.sshConnectionProtocol->hostname, "h");
  EXPECT_EQ(flat.sshConnectionProtocol->port, 22);
}

TEST_P(NodeServiceTest, InternalNodesAndTheirCredential) {
  // Two different passwords, so that the one read back tells which credential was used.
  const model::Credential own = Password("own", "pw-own");
  const model::Credential fallback = Password("fallback", "pw-fallback");
  model::NodeEdit edit = SshNode("n1");
  edit.tagNames = {"web", "eu"};
  edit.credentialId = own.credentialId;
  const model::Node created = CreateInternalNode(*s_, edit);
  EXPECT_EQ(created.nodeSourceId, "internal");
  // The tags went in as web, eu and come back in alphabetical order.
  EXPECT_EQ(ReadNode(*s_, tool::Context::Background(), created.nodeId).tagNames, (std::vector<std::string>{"eu", "web"}));
  EXPECT_EQ(ReadNodeReport(*s_, tool::Context::Background(), created.nodeId).credentialName, "own");

  model::NodeWithCredentialFilter byId;
  byId.nodeId = created.nodeId;
  EXPECT_EQ(ReadNodeWithCredentials(*s_, byId).at(0).credentialPassword, "pw-own");

  // Tags are replaced as a whole; the node's own credential goes with an update that omits it.
  edit.tagNames = {};
  edit.credentialId.reset();
  UpdateInternalNode(*s_, created.nodeId, edit);
  EXPECT_TRUE(ReadNode(*s_, tool::Context::Background(), created.nodeId).tagNames.empty());
  // No type means no credential at all: the internal source has no default here to fall back on.
  EXPECT_FALSE(ReadNodeWithCredentials(*s_, byId).at(0).credentialType);

  // A node of a file source uses its source's default credential and is not changed by hand.
  entity::NodeSourceEntity source;
  // Source and node are written straight to the store, since here no list is synchronised.
  source.NodeSourceId = "file1";
  source.NodeSourceType = model::NodeSourceType::File;
  source.Name = "file1";
  source.CredentialId = fallback.credentialId;
  store::CreateNodeSourceEntity(*store_, nullptr, source);
  entity::NodeEntity external;
  external.NodeId = "ext";
  external.NodeSourceId = "file1";
  model::NodeEdit externalEdit = SshNode("ext");
  // Run by hand, because the store call below bypasses the service and with it the defaults for
  // family, protocol and port.
  checkNode(externalEdit);
  external.LoadEdit(&externalEdit);
  store::CreateNodeEntity(*store_, nullptr, external);
  byId.nodeId = "ext";
  EXPECT_EQ(ReadNodeWithCredentials(*s_, byId).at(0).credentialPassword, "pw-fallback");
  ExpectSentinel(ErrUnableUpdateNonInternalNode, {[&] { UpdateInternalNode(*s_, "ext", edit); }});
  ExpectSentinel(ErrUnableDeleteNonInternalNode, {[&] { DeleteInternalNode(*s_, "ext"); }});
  // PingNode too answers an unknown id with the plain sentinel, not as a failed ping.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadNode(*s_, tool::Context::Background(), "nope"); }, [&] { ReadNodeReport(*s_, tool::Context::Background(), "nope"); },
                                   [&] { UpdateInternalNode(*s_, "nope", edit); }, [&] { DeleteInternalNode(*s_, "nope"); },
                                   [&] { PingNode(*s_, "nope"); }});
  EXPECT_EQ(ReadNodeReportBundle(*s_, tool::Context::Background(), {}).items.size(), 2u);
  EXPECT_EQ(DeleteInternalNode(*s_, created.nodeId).name, "n1");
  EXPECT_EQ(ReadNodeReportBundle(*s_, tool::Context::Background(), {}).items.size(), 1u);
}

TEST_P(NodeServiceTest, Ping) {
  const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
  if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
  model::NodeEdit live = LiveNode(*sshd, "live");
  PingNode(*s_, CreateInternalNode(*s_, live).nodeId);

  // Differs from the live node in name and port alone, so the port is what makes the ping fail.
  model::NodeEdit dead = live;
  dead.name = "dead";
  dead.sshConnectionProtocol->port = 1;
  const auto start = std::chrono::steady_clock::now();
  try {
    PingNode(*s_, CreateInternalNode(*s_, dead).nodeId);
    ADD_FAILURE() << "a dead port pings";
  } catch (const ErrNotPingableNode& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Unable to ping node: ")) << e.what();
  }
  // The bound shows that a ping to a dead port gives up by itself instead of hanging.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
}

// Building a WinRM client sends nothing, so the ping runs a trivial command on the node.
TEST_P(NodeServiceTest, PingOverWinrm) {
  const auto wsman = winrmManager::testwsman::TestWsman::FromEnv();
  if (!wsman) GTEST_SKIP() << "no test WinRM service (run through make test)";
  model::NodeEdit live = WinrmNode("win-live");
  live.winrmConnectionProtocol = model::WinrmConnectionProtocol{model::WinrmAuthType::Ntlm, true, wsman->user, wsman->host, wsman->port};
  live.credentialId = Password("win-live", wsman->password).credentialId;
  const model::NodeId liveId = CreateInternalNode(*s_, live).nodeId;
  // The test service may hold requests from earlier, so only those after this count are searched.
  // With 4 recorded before, the search starts at index 4.
  const std::size_t before = wsman->Requests().size();
  PingNode(*s_, liveId);
  const std::vector<nlohmann::json> requests = wsman->Requests();
  ASSERT_GT(requests.size(), before);
  // Looks for the first Command request since then. Without one the empty string comes back, and
  // the comparison fails and shows what was expected.
  EXPECT_EQ(winrmManager::PwshCommandLine("exit 0"), [&] {
    for (std::size_t i = before; i < requests.size(); ++i)
      if (winrmManager::testwsman::TestWsman::Text(requests[i], "action") == "Command")
        return winrmManager::testwsman::TestWsman::Text(requests[i], "command");
    return std::string();
  }());

  const struct {
    const char* name;
    // Runs when the case is reached, so the wrong password is stored only then, not while the
    // table is built.
    std::function<void(model::NodeEdit&)> change;
    std::string error;
  } cases[] = {
      {"wrong password", [&](auto& n) { n.credentialId = Password("wrong", "wrong").credentialId; },
       "Unable to ping node: Unable to open a remote shell: the node refused the login (HTTP 401 Unauthorized): wrong user "
       "name or password, or an authentication type the node does not accept"},
      {"no credential", [](auto& n) { n.credentialId.reset(); }, "Unable to ping node: Node credential is missing"},
  };
  for (const auto& c : cases) {
    model::NodeEdit n = live;
    // The case names contain blanks, which a node name may not, hence the short names win-wrong
    // and win-none.
    n.name = std::string("win-") + (c.name[0] == 'w' ? "wrong" : "none");
    c.change(n);
    try {
      PingNode(*s_, CreateInternalNode(*s_, n).nodeId);
      ADD_FAILURE() << c.name;
    } catch (const ErrNotPingableNode& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
}

TEST_P(NodeServiceTest, HostKeyIsPinnedAtFirstContact) {
  const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
  if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
  model::NodeEdit edit = LiveNode(*sshd, "pinned");
  const model::NodeId id = CreateInternalNode(*s_, edit).nodeId;
  const auto pin = [&] { return ReadNode(*s_, tool::Context::Background(), id).sshConnectionProtocol->hostKeyFingerprint; };
  EXPECT_FALSE(pin());
  PingNode(*s_, id);
  const std::optional<std::string> fingerprint = pin();
  // Asserted, because the steps below dereference fingerprint.
  ASSERT_TRUE(fingerprint && fingerprint->starts_with("SHA256:"));

  // An update that leaves the pin out or sends it back keeps it; no other value can be written.
  UpdateInternalNode(*s_, id, edit);
  // edit was built before the ping and holds no pin, so leaving it out must not erase the stored
  // one.
  EXPECT_EQ(pin(), fingerprint);
  model::NodeEdit forged = edit;
  forged.sshConnectionProtocol->hostKeyFingerprint = "SHA256:forged";
  // The creation uses another name, so a name already taken cannot be the reason for the refusal.
  ExpectSentinel(ErrHostKeyFingerprintReadOnly, {[&] { UpdateInternalNode(*s_, id, forged); },
                                                 [&] { CreateInternalNode(*s_, [&] { auto n = forged; n.name = "x"; return n; }()); }});
  forged.sshConnectionProtocol->hostKeyFingerprint = *fingerprint;
  UpdateInternalNode(*s_, id, forged);
  EXPECT_EQ(pin(), fingerprint);

  // The node now presents another key than the pinned one: refused, naming the node and both keys.
  entity::NodeEntity row = store::ReadNodeEntity(*store_, tool::Context::Background(), nullptr, id);
  // Rather than giving the server another key, the test changes the stored pin, and does so
  // through the store because the service refuses a foreign value.
  row.HostKeyFingerprint = "SHA256:before";
  store::UpdateNodeEntity(*store_, nullptr, row);
  try {
    PingNode(*s_, id);
    ADD_FAILURE() << "a changed host key is accepted";
  } catch (const ErrNotPingableNode& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to ping node: The host key of node pinned has changed: pinned SHA256:before, presented " +
                                         *fingerprint);
  }
  // The refused key must not replace the pin, or the next ping would accept it.
  EXPECT_EQ(pin(), "SHA256:before");
  // After the administrator's reset the node works again, and is pinned anew.
  EXPECT_FALSE(ResetNodeHostKey(*s_, id).sshConnectionProtocol->hostKeyFingerprint);
  PingNode(*s_, id);
  EXPECT_EQ(pin(), fingerprint);
  ExpectSentinel(ErrItemNotFound, {[&] { ResetNodeHostKey(*s_, "nope"); }});
  // An update may clear it too.
  forged.sshConnectionProtocol->hostKeyFingerprint = "";
  // An empty text clears the pin, where an absent value keeps it.
  UpdateInternalNode(*s_, id, forged);
  EXPECT_FALSE(pin());

  // A node source's entry keeps the pin of a node whose address is unchanged.
  entity::NodeEntity synced;
  synced.HostKeyFingerprint = "SHA256:kept";
  model::ExternalNode entry;
  entry.name = "e";
  entry.osFamily = model::OsFamily::Unix;
  entry.connectionProtocolType = model::ConnectionProtocolType::Ssh;
  entry.sshConnectionProtocol = model::SshConnectionProtocol{"u", "h1", 22, std::nullopt};
  // The row has no address yet, so this first load changes the address and may drop the pin; that
  // is why it is set again below.
  synced.LoadExternal(&entry);
  synced.HostKeyFingerprint = "SHA256:kept";
  entry.tagNames = {"changed"};
  synced.LoadExternal(&entry);
  EXPECT_EQ(synced.HostKeyFingerprint, "SHA256:kept");
  // The host alone goes from h1 to h2, and that is enough to drop the pin.
  entry.sshConnectionProtocol->hostname = "h2";
  synced.LoadExternal(&entry);
  EXPECT_FALSE(synced.HostKeyFingerprint);
}

// TEST_P alone runs nothing; the suite has to be instantiated, which needs the fixture defined
// above.
QUARVEL_STORE_TEST_SUITE(NodeServiceTest);

}  // namespace
}  // namespace quarvel::service
