// ANSIBLE_PLAYBOOK tasks: Debian's ansible-playbook against the loopback OpenSSH server of
// scripts/test-services.sh, and a stand-in ansible-playbook on PATH that records the argument
// lists that WinRM and other nodes get.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/service/credential.h"
#include "internal/service/execution.h"
#include "internal/service/node.h"
#include "internal/service/project_context.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/sub_execution.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/store/execution.h"
#include "internal/store/node.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
using model::ExecutionStatus;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs ANSIBLE_PLAYBOOK tasks end to end through the service and judges them by the stored
// execution row, the log of each node and the files left on disk. The base fixture starts a
// service with one project; its helpers create credentials, nodes and tasks, start an execution
// and wait for its end. Tasks carry an empty node filter and so run on the nodes created
// beforehand. The second fixture puts a script first on PATH that dumps its arguments and working
// folder into the test folder. A missing file reads as empty text here, so a log can be polled
// before it exists.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AnsibleExecutorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the code
    // below would go on without a prepared fixture.
    if (IsSkipped()) return;
    // Stays empty when the environment describes no server. Tests with SSH nodes must check it
    // first, because AddSshNode dereferences it.
    sshd_ = sshManager::testsshd::TestSshd::FromEnv();
    Service& s = OpenService();
    s.Start();
    store_->Write(nullptr, [&](store::Tx& tx) { Project(tx, "p", "P", true); });
    // The playbook sees this entry as QPC_GREETING.
    UpdateProjectContext(s, "p", model::ProjectContextEdit{{{"GREETING", "hello"}}}, std::nullopt);
  }

  std::string AddCredential(model::CredentialType type, const std::string& name, const std::string& secret,
                            const std::string& passphrase = "") {
    model::CredentialNew c;
    c.credentialType = type;
    c.name = name;
    // Each type other than Password stores the secret as a private key, including
    // PrivatePassphrase, which also needs the passphrase argument.
    if (type == model::CredentialType::Password) c.password = secret;
    else c.privateKey = secret;
    if (!passphrase.empty()) c.passphrase = passphrase;
    return CreateCredential(*service_, c).credentialId;
  }

  std::string AddSshNode(const std::string& name, const std::string& host, std::int64_t port, const std::string& credentialId,
                         model::OsFamily os = model::OsFamily::Unix) {
    model::NodeEdit n;
    n.name = name;
    n.osFamily = os;
    n.sshConnectionProtocol = model::SshConnectionProtocol{sshd_->user, host, port, std::nullopt};
    n.credentialId = credentialId;
    return CreateInternalNode(*service_, n).nodeId;
  }

  std::string AddWinrmNode(const std::string& name, model::WinrmAuthType auth, bool ignoreCert, const std::string& credentialId) {
    model::NodeEdit n;
    n.name = name;
    n.osFamily = model::OsFamily::Windows;
    n.connectionProtocolType = model::ConnectionProtocolType::Winrm;
    n.winrmConnectionProtocol = model::WinrmConnectionProtocol{auth, ignoreCert, "admin", name + ".example", 0};
    n.credentialId = credentialId;
    return CreateInternalNode(*service_, n).nodeId;
  }

  void AddTask(const std::string& id, const std::string& playbook, bool checkMode = false, std::int64_t maxRetries = 0,
               std::optional<std::string> baseFolder = std::nullopt) {
    model::TaskEdit edit = Edit(id, "ANSIBLE_PLAYBOOK");
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    model::AnsiblePlaybookTask a;
    a.playbookSource = model::PlaybookSource::Inline;
    a.playbookContent = playbook;
    a.checkModeFg = checkMode;
    a.baseFolder = std::move(baseFolder);
    a.nodeSetFilter = model::NodeSetFilter{};
    // Successful runs must keep their logs too, since the tests read them after the end.
    a.logOutput = model::LogOutput::Always;
    // Counts the attempts after the first: 0 means a single attempt, 1 allows "Retry #1".
    a.maxRetries = maxRetries;
    edit.ansiblePlaybookTask = a;
    // Run fills this parameter for each execution, and the playbook sees it as QVP_WHO.
    model::Parameter who;
    who.parameterName = "WHO";
    who.label = "Who";
    who.parameterType = model::ParameterType::Text;
    who.textParameter = model::TextParameter{"", 200, false, false};
    edit.parameters = {who};
    store::tasktest::CreateTask(*store_, id, "p", edit);
  }

  // Returns while the execution may still be running, which is what lets a test abort it. Use
  // WaitEnd before checking results.
  std::string Run(const std::string& taskId, const std::string& who = "world") {
    model::InternalExecutionNew request;
    request.taskId = taskId;
    request.parameterMap = {{"WHO", model::JsonValue(who)}};
    return CreateAndRunExecution(*service_, request, std::nullopt, std::nullopt).executionId;
  }

  // Polls the row until its end time is set, for up to 120 seconds. A timeout is recorded as a
  // failure, but the unfinished row is still returned, because gtest's fatal assertions cannot be
  // used in a function that returns a value.
  entity::ExecutionEntity WaitEnd(const std::string& id) {
    EXPECT_TRUE(WaitUntil([&] { return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id).EndTs.has_value(); }, std::chrono::seconds(120)))
        << id;
    return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id);
  }

  std::string Log(const std::string& executionId, const std::string& nodeId) {
    return ReadText(fs::path(config_->GetLogsFolder()) / executionId / (nodeId + ".log"));
  }

  // Keyed by sub-execution ID, which for these tasks is the node ID, so callers look up a status
  // with what AddSshNode returned.
  std::map<std::string, ExecutionStatus> SubStatuses(const std::string& executionId) {
    model::SubExecutionFilter filter;
    filter.executionId = executionId;
    std::map<std::string, ExecutionStatus> statuses;
    for (const auto& sub : ReadSubExecutionReportBundle(*service_, tool::Context::Background(), filter, std::nullopt).items)
      statuses[sub.subExecutionId] = sub.executionStatus;
    return statuses;
  }

  // Has to match the folder name the executor uses. With a wrong name every "does not exist" check
  // would pass for nothing; the check during the SLEEP run and the compared argument lists guard
  // against that.
  static std::string RunFolder(const std::string& executionId) {
    return (fs::temp_directory_path() / ("qve_" + executionId)).string();
  }

  std::optional<sshManager::testsshd::TestSshd> sshd_;
};

TEST_P(AnsibleExecutorTest, APlaybookOnTwoNodesGetsItsValuesAsText) {
  if (!sshd_) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
  if (!fs::exists("/usr/bin/ansible-playbook")) GTEST_SKIP() << "ansible-core is not installed";
  // The server listens on several ports: the first is used for key logins, the second for password
  // logins.
  std::vector<std::string> nodes{
      AddSshNode("bykey", sshd_->host, sshd_->ports[0], AddCredential(model::CredentialType::Private, "key", sshd_->File("id_ed25519")))};
  // The password login needs sshpass and a test user with a password (the services run as root).
  if (!sshd_->password.empty())
    nodes.push_back(AddSshNode("bypassword", sshd_->host, sshd_->ports[1],
                               AddCredential(model::CredentialType::Password, "password", sshd_->password)));
  AddTask("A",
          "- hosts: all\n"
          "  gather_facts: false\n"
          "  tasks:\n"
          "    - ansible.builtin.raw: echo remote-$SSH_CONNECTION\n"
          "      register: remote\n"
          "    - ansible.builtin.debug:\n"
          "        msg: \"greeting={{ QPC_GREETING }} who={{ QVP_WHO }} {{ remote.stdout | trim }}\"\n");
  const std::string pwned = dir_ + "/pwned";
  // This value is itself template text. If Ansible evaluated it, the pipe lookup would create the
  // file on the server; the log must instead show the text unchanged.
  const std::string payload = "{{ lookup('pipe', 'touch " + pwned + "') }}";
  const auto row = WaitEnd(Run("A", payload));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  for (const std::string& node : nodes) {
    const std::string log = Log(row.ExecutionId, node);
    EXPECT_NE(log.find("greeting=hello who=" + payload), std::string::npos) << log;
    EXPECT_NE(log.find("remote-127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find(" Done\n"), std::string::npos) << log;
    // Pinned at the first contact.
    EXPECT_TRUE(store::ReadNodeEntity(*store_, tool::Context::Background(), nullptr, node).HostKeyFingerprint) << node;
  }
  EXPECT_FALSE(fs::exists(pwned));
  EXPECT_FALSE(fs::exists(RunFolder(row.ExecutionId)));

  // A node whose pinned key is not the one it presents is refused before ansible-playbook runs.
  store_->Write(nullptr, [&](store::Tx& tx) {
    // Replaces the fingerprint pinned by the first run, so the next contact finds a mismatch on
    // this node.
    tx.Exec("UPDATE node SET host_key_fingerprint = 'SHA256:other' WHERE node_id = :id", {{"id", nodes[0]}});
  });
  const auto refused = WaitEnd(Run("A"));
  EXPECT_EQ(refused.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_NE(Log(refused.ExecutionId, nodes[0]).find("has changed"), std::string::npos);
  EXPECT_FALSE(fs::exists(RunFolder(refused.ExecutionId)));
}

// A stand-in ansible-playbook: it records its arguments in <host>.args and fails or hangs when
// the playbook says so.
class FakeAnsibleTest : public AnsibleExecutorTest {
 protected:
  void SetUp() override {
    AnsibleExecutorTest::SetUp();
    if (IsSkipped()) return;
    bin_ = dir_ + "/fakebin";
    fs::create_directories(bin_);
    // The script takes the host from the argument after -i, without its trailing comma, so
    // "win.example," gives win.example.args. It then searches the playbook, its last argument, for
    // FAIL or SLEEP. The exec makes sleep replace the shell, so ending that process leaves no
    // child behind. The temporary stream closes the file at the end of this statement, before it
    // is made executable and run.
    std::ofstream(bin_ + "/ansible-playbook") << "#!/bin/bash\n"
                                                 "host=; prev=\n"
                                                 "for a in \"$@\"; do [[ $prev == -i ]] && host=${a%,}; prev=$a; done\n"
                                                 "printf '%s\\n' \"$@\" > \"$FAKE_ANSIBLE_DIR/$host.args\"\n"
                                                 "pwd > \"$FAKE_ANSIBLE_DIR/$host.pwd\"\n"
                                                 "case \"$(cat \"${@: -1}\")\" in *FAIL*) exit 2;; *SLEEP*) echo sleeping; exec sleep 600;; esac\n"
                                                 "echo \"ran on $host\"\n";
    fs::permissions(bin_ + "/ansible-playbook", fs::perms::owner_all);
    // Copied before setenv, which may invalidate the pointer from getenv. It stays empty when
    // SetUp was skipped, and TearDown then leaves PATH alone.
    path_ = getenv("PATH");
    setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
    setenv("FAKE_ANSIBLE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (!path_.empty()) setenv("PATH", path_.c_str(), 1);
    AnsibleExecutorTest::TearDown();
  }
  // One entry per argument, in order; empty when the script never ran for this host.
  Lines Args(const std::string& host) {
    Lines lines;
    std::istringstream in(ReadText(dir_ + "/" + host + ".args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string bin_, path_;
};

TEST_P(FakeAnsibleTest, ArgumentListsOfEachKindOfNode) {
  if (!sshd_) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
  const std::string password = AddCredential(model::CredentialType::Password, "password", "pw-secret-1");
  const std::string key = AddCredential(model::CredentialType::Private, "key", sshd_->File("id_ed25519"));
  const std::string passphrase =
      AddCredential(model::CredentialType::PrivatePassphrase, "passphrase", sshd_->File("id_ed25519_passphrase"), sshd_->passphrase);
  AddWinrmNode("winntlm", model::WinrmAuthType::Ntlm, true, password);
  AddWinrmNode("winbasic", model::WinrmAuthType::Basic, false, password);
  // Uses "localhost" while the locked node uses the server's own host, so the two cannot write to
  // the same .args file.
  const std::string winssh = AddSshNode("winssh", "localhost", sshd_->pwshPort, key, model::OsFamily::Windows);
  const std::string locked = AddSshNode("locked", sshd_->host, sshd_->ports[0], passphrase);
  AddTask("F", "- hosts: all\n", true, 1);

  const auto row = WaitEnd(Run("F"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Failed);
  const std::string tmp = RunFolder(row.ExecutionId);
  // Both WinRM nodes share this ending because they use the same credential and the same run
  // folder. The password is passed as the name of a file, not as a value.
  const Lines tail = {"--check", "-e", "@" + tmp + "/pw-" + password + ".yml", "-e", "@" + tmp + "/ev.yml", tmp + "/pb.yml"};
  // Builds the expected list for one WinRM node. Order matters, as the lists are compared element
  // by element. An ignoreCert of true must give "ignore", false "validate".
  const auto winrm = [&](const std::string& host, const char* auth, const char* cert) {
    Lines args = {"-e", "ansible_shell_type=powershell", "-u", "admin", "-i", host + ",", "-c", "psrp",
                  "-e", std::string("ansible_psrp_auth=") + auth, "-e", std::string("ansible_psrp_cert_validation=") + cert,
                  "-e", "ansible_psrp_protocol=https", "-e", "ansible_psrp_port=5986"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  EXPECT_EQ(Args("winntlm.example"), winrm("winntlm.example", "ntlm", "ignore"));
  EXPECT_EQ(Args("winbasic.example"), winrm("winbasic.example", "basic", "validate"));
  // The known-hosts file is named by node ID and the key file by credential ID. Strict checking
  // against that file limits the connection to the host keys it lists.
  EXPECT_EQ(Args("localhost"),
            (Lines{"-e", "ansible_shell_type=powershell", "-u", sshd_->user, "-i", "localhost,", "-c", "ssh", "--ssh-common-args",
                   "-o StrictHostKeyChecking=yes -o UserKnownHostsFile='" + tmp + "/kh-" + winssh + "'", "-e",
                   "ansible_ssh_port=" + std::to_string(sshd_->pwshPort), "--check", "-e",
                   "ansible_ssh_private_key_file=" + tmp + "/pk-" + key, "-e", "@" + tmp + "/ev.yml", tmp + "/pb.yml"}));
  // Command lines can be read in the process list, so the secret itself must not appear there.
  for (const char* host : {"winntlm.example", "winbasic.example", "localhost"})
    EXPECT_EQ(ReadText(dir_ + "/" + host + ".args").find("pw-secret-1"), std::string::npos) << host;

  // The passphrase-protected key fails every attempt before ansible-playbook runs; the others ran.
  const std::string log = Log(row.ExecutionId, locked);
  const std::string failed = "Failed: Authentication using a SSH private key with passphrase is not supported by ansible";
  // Different first and last positions mean that the message occurs at least twice, once per
  // attempt. If it were absent, both would be npos and the check would fail.
  EXPECT_NE(log.find(failed), log.rfind(failed)) << log;
  EXPECT_NE(log.find("Retry #1"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir_ + "/127.0.0.1.args"));
  const auto statuses = SubStatuses(row.ExecutionId);
  EXPECT_EQ(statuses.at(locked), ExecutionStatus::Failed);
  EXPECT_EQ(statuses.at(winssh), ExecutionStatus::Done);
  EXPECT_NE(Log(row.ExecutionId, winssh).find("ran on localhost"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_P(FakeAnsibleTest, TheRunFolderGoesAfterFailureAndAbort) {
  const std::string password = AddCredential(model::CredentialType::Password, "password", "pw");
  const std::string node = AddWinrmNode("win", model::WinrmAuthType::Basic, false, password);
  // The playbook is only a comment; the script matches the word in it and exits with 2.
  AddTask("FAIL", "# FAIL\n");
  const auto failed = WaitEnd(Run("FAIL"));
  EXPECT_EQ(failed.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_NE(Log(failed.ExecutionId, node).find("Failed: exit status 2"), std::string::npos);
  EXPECT_FALSE(fs::exists(RunFolder(failed.ExecutionId)));

  AddTask("SLEEP", "# SLEEP\n");
  const std::string id = Run("SLEEP");
  // The script's output in the log shows that the process is running, so the abort hits a live run
  // and not one still starting.
  ASSERT_TRUE(WaitUntil([&] { return Log(id, node).find("sleeping") != std::string::npos; }));
  // Without this, the check after the abort would also pass if the folder had never been created.
  EXPECT_TRUE(fs::exists(RunFolder(id)));
  AbortActiveExecution(*service_, id, std::nullopt);
  EXPECT_EQ(WaitEnd(id).ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_NE(Log(id, node).find("Aborted"), std::string::npos);
  EXPECT_FALSE(fs::exists(RunFolder(id)));

  // The base folder is the working folder; a missing one fails the attempt.
  fs::create_directories(dir_ + "/base");
  AddTask("BASE", "- hosts: all\n", false, 0, dir_ + "/base");
  EXPECT_EQ(WaitEnd(Run("BASE")).ExecutionStatus, ExecutionStatus::Done);
  // The script's pwd output shows the folder it was started in.
  EXPECT_EQ(ReadText(dir_ + "/win.example.pwd"), dir_ + "/base\n");
  AddTask("NOBASE", "- hosts: all\n", false, 0, dir_ + "/missing");
  const auto noBase = WaitEnd(Run("NOBASE"));
  EXPECT_EQ(noBase.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_NE(Log(noBase.ExecutionId, node).find("Failed: Base folder \"" + dir_ + "/missing\" does not exist"), std::string::npos);

  // Switched off, nothing runs and nothing is created.
  config_->SetDisableAnsiblePlaybookTasks(true);
  // Reuses the FAIL task: had the script run, the end would be "exit status 2", so the report
  // below shows that the switch was applied first.
  const auto off = WaitEnd(Run("FAIL"));
  EXPECT_EQ(off.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(off.EndReport, "Ansible playbook tasks are not supported on this instance");
  EXPECT_FALSE(fs::exists(RunFolder(off.ExecutionId)));
}

// TEST_P bodies run only for instantiated suites, so each fixture needs its own line.
QUARVEL_STORE_TEST_SUITE(AnsibleExecutorTest);
QUARVEL_STORE_TEST_SUITE(FakeAnsibleTest);

}  // namespace
}  // namespace quarvel::service
