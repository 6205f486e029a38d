// COMMAND, BASH_SCRIPT and POWERSHELL_SCRIPT tasks run through the service on the loopback
// OpenSSH server of scripts/test-services.sh (three ports as three nodes, a fourth whose shell
// records what a PowerShell node would run) and on its fake WinRM service, on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/service/credential.h"
#include "internal/service/execution.h"
#include "internal/service/node.h"
#include "internal/service/project_context.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/sub_execution.h"
#include "internal/sshManager/ssh_client.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/test_wsman.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
using model::ExecutionStatus;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Fixture for runs through a started service against real SSH logins. A test adds nodes and a
// task, calls Run and waits with WaitEnd, then checks the stored row, the node's log file and the
// sub-executions. The node id returned by AddNode ties these together: it names the log file and
// is the key in SubStatuses.
class ShellExecutorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before the store is used.
    if (IsSkipped()) return;
    const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
    if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
    sshd_ = *sshd;
    Service& s = OpenService();
    s.Start();
    store_->Write(nullptr, [&](store::Tx& tx) { Project(tx, "p", "P", true); });
    model::CredentialNew key;
    key.credentialType = model::CredentialType::Private;
    key.name = "key";
    key.privateKey = sshd_.File("id_ed25519");
    // One private key credential serves all the SSH nodes that AddNode makes.
    credentialId_ = CreateCredential(s, key).credentialId;
  }

  // Gives back the new node's id. The host and user are the same for each node, so the port alone
  // decides which server endpoint it reaches.
  std::string AddNode(const std::string& name, std::int64_t port, model::OsFamily os = model::OsFamily::Unix) {
    model::NodeEdit n;
    n.name = name;
    n.osFamily = os;
    n.sshConnectionProtocol = model::SshConnectionProtocol{sshd_.user, sshd_.host, port, std::nullopt};
    n.credentialId = credentialId_;
    return CreateInternalNode(*service_, n).nodeId;
  }

  // Stores a task of the given kind, with text as its command line or script. A maxWorkers of 0
  // leaves the setting out, so all nodes run at once. A type other than COMMAND or BASH_SCRIPT
  // ends up in the PowerShell section.
  void AddTask(const std::string& id, const std::string& type, const std::string& text, std::int64_t maxWorkers = 0,
               std::int64_t maxRetries = 0, std::vector<model::Parameter> parameters = {}) {
    model::TaskEdit edit = Edit(id, type);
    edit.parameters = std::move(parameters);
    // Lets a task run again while an earlier run of it is still going, which the one-ticket test
    // relies on.
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    model::ScriptTask section;
    section.content = text;
    // The filter names no condition, and the tests count on it to take in every node that the
    // task's kind admits, including nodes added after the task.
    section.nodeSetFilter = model::NodeSetFilter{};
    if (maxWorkers > 0) section.maxWorkers = maxWorkers;
    // Keeps the logs of Done nodes too, since the tests read them after the run.
    section.logOutput = model::LogOutput::Always;
    section.maxRetries = maxRetries;
    if (type == "COMMAND") {
      // A command section is a type of its own, so the settings are copied over one by one; a
      // setting added to section above needs a line here as well.
      model::CommandTask command;
      command.commandLine = text;
      command.nodeSetFilter = section.nodeSetFilter;
      command.maxWorkers = section.maxWorkers;
      command.logOutput = section.logOutput;
      command.maxRetries = maxRetries;
      edit.commandTask = command;
    } else if (type == "BASH_SCRIPT") {
      edit.bashScriptTask = model::BashScriptTask{section};
    } else {
      edit.powershellScriptTask = model::PowershellScriptTask{section};
    }
    store::tasktest::CreateTask(*store_, id, "p", edit);
  }

  // The text parameter NAME, QVP_NAME in scripts.
  static model::Parameter NameParameter() {
    model::Parameter name;
    name.parameterName = "NAME";
    name.label = "Name";
    name.parameterType = model::ParameterType::Text;
    name.textParameter = model::TextParameter{"", 100, false, false};
    return name;
  }

  // Returns the execution's id without waiting for its end, so a test can watch or abort the run
  // while it is under way.
  std::string Run(const std::string& taskId, model::ParameterValueMap values = {}) {
    model::InternalExecutionNew request;
    request.taskId = taskId;
    request.parameterMap = std::move(values);
    return CreateAndRunExecution(*service_, request, std::nullopt, std::nullopt).executionId;
  }

  // Runs the task and waits until the node's log begins with "O started".
  std::string RunUntilStarted(const std::string& taskId, const std::string& nodeId) {
    const std::string id = Run(taskId);
    // EXPECT is used because ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a timeout the test goes on and reports its later checks
    // too.
    EXPECT_TRUE(WaitUntil([&] {
      const Lines log = Log(id, nodeId);
      return !log.empty() && log[0] == "O started";
    }));
    return id;
  }

  // Polls the store until the execution has an end time, then reads the row again. On a timeout it
  // still returns the row, with the execution id in the failure message.
  entity::ExecutionEntity WaitEnd(const std::string& id) {
    EXPECT_TRUE(WaitUntil([&] { return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id).EndTs.has_value(); })) << id;
    return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id);
  }

  // A node's log as "<kind> <text>"; the end marker as "".
  Lines Log(const std::string& executionId, const std::string& nodeId) {
    // A file that does not exist yet reads as no lines, so callers can poll this before the node
    // has started.
    std::ifstream in(fs::path(config_->GetLogsFolder()) / executionId / (nodeId + ".log"));
    Lines lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.empty() ? "" : line.substr(0, 1) + " " + (line.size() > 29 ? line.substr(29) : ""));
    return lines;
  }

  // Statuses keyed by sub-execution id, which the tests compare with node ids. Nodes that got no
  // sub-execution are absent, so the size tells how many nodes took part.
  std::map<std::string, ExecutionStatus> SubStatuses(const std::string& executionId) {
    model::SubExecutionFilter filter;
    filter.executionId = executionId;
    std::map<std::string, ExecutionStatus> statuses;
    for (const auto& sub : ReadSubExecutionReportBundle(*service_, tool::Context::Background(), filter, std::nullopt).items)
      statuses[sub.subExecutionId] = sub.executionStatus;
    return statuses;
  }

  sshManager::testsshd::TestSshd sshd_;
  std::string credentialId_;
};

// Three nodes share two workers, so the third starts when one of the first two is finished. Each
// must still have a complete log of its own.
TEST_P(ShellExecutorTest, CommandOnThreeNodesWithTwoWorkers) {
  std::vector<std::string> nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(AddNode("n" + std::to_string(i), sshd_.ports[i]));
  // SSH_CONNECTION holds the client address, client port, server address and server port, parted
  // by spaces. The prefix sticks to the first field, so cut's fourth field is the server port,
  // which shows that each log came from the right node.
  AddTask("T", "COMMAND", "echo out-$SSH_CONNECTION | cut -d' ' -f4; echo err >&2", 2);
  const auto row = WaitEnd(Run("T"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  for (int i = 0; i < 3; ++i) {
    const Lines log = Log(row.ExecutionId, nodes[i]);
    // One output line, one error line, the engine's Done and the end marker. ASSERT stops here on
    // another count, so the indexes below stay in range.
    ASSERT_EQ(log.size(), 4u) << i;
    EXPECT_EQ(log[0], "O " + std::to_string(sshd_.ports[i]));
    EXPECT_EQ(log[1], "E err");
    EXPECT_EQ(log[2], "C Done");
    EXPECT_EQ(log[3], "");
  }
  for (const auto& [id, status] : SubStatuses(row.ExecutionId)) EXPECT_EQ(status, ExecutionStatus::Done) << id;

  // With maxRetries 1 the first failure leads to retry 1 and a second attempt; its failure would
  // need retry 2, which is over the limit. Both attempts go to the same log, which gets a single
  // end marker.
  AddTask("F", "COMMAND", "exit 3", 0, 1);
  const auto failed = WaitEnd(Run("F"));
  EXPECT_EQ(failed.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(Log(failed.ExecutionId, nodes[0]),
            (Lines{"C Failed: Process exited with status 3", "C Retry #1, waiting 0 seconds",
                   "C Failed: Process exited with status 3", ""}));
  for (const auto& [id, status] : SubStatuses(failed.ExecutionId)) EXPECT_EQ(status, ExecutionStatus::Failed) << id;
}

// Values must reach the script as plain text, whatever shell syntax they contain, and the script's
// temporary files must be gone after the run.
TEST_P(ShellExecutorTest, BashScriptGetsValuesLiterallyAndLeavesNothingBehind) {
  const std::string node = AddNode("unix", sshd_.ports[0]);
  AddNode("windows", sshd_.pwshPort, model::OsFamily::Windows);  // not admitted to a Bash script
  UpdateProjectContext(*service_, "p", model::ProjectContextEdit{{{"DEMO", "a \"b\" `c`"}}}, std::nullopt);
  AddTask("B2", "BASH_SCRIPT", "#!/bin/bash\necho \"$QVP_NAME\"\necho \"$QPC_DEMO\"\n", 0, 0, {NameParameter()});
  // Had a shell evaluated this value, the log would show the output of id, or a syntax error from
  // the lone quote, in place of the text itself.
  const auto row = WaitEnd(Run("B2", {{"NAME", model::JsonValue(std::string("it's $(id)"))}}));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(row.ExecutionId, node), (Lines{"O it's $(id)", "O a \"b\" `c`", "C Done", ""}));
  // The Windows node must be left out of the run altogether, not reported as failed.
  EXPECT_EQ(SubStatuses(row.ExecutionId).size(), 1u);
  // The nodes are on the loopback server, so their /tmp is this machine's. The execution id in the
  // prefix keeps files of other runs out of the check.
  for (const auto& entry : fs::directory_iterator("/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quarvel-" + row.ExecutionId)) << entry.path();
}

TEST_P(ShellExecutorTest, AbortEndsTheRunAborted) {
  const std::string node = AddNode("n0", sshd_.ports[0]);
  // The echo tells the test that the command is really running, and the long sleep leaves the
  // abort as the thing that ends it.
  AddTask("S", "COMMAND", "echo started; sleep 600");
  const std::string id = RunUntilStarted("S", node);
  AbortActiveExecution(*service_, id, std::nullopt);
  const auto row = WaitEnd(id);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  // There is no retry line: an aborted attempt is not failed, so the retry loop stops.
  EXPECT_EQ(Log(id, node), (Lines{"O started", "C Aborted", ""}));
}

// The first run holds the only SSH ticket while the second waits for it. Aborting the waiter must
// neither hand back a ticket it never had nor keep one.
TEST_P(ShellExecutorTest, WithOneTicketASecondRunWaitsAndItsAbortLosesNoTicket) {
  service_->sshManager->SetMaxConcurrentSshConnection(1);
  const std::string node = AddNode("n0", sshd_.ports[0]);
  AddTask("S", "COMMAND", "echo started; sleep 600");
  const std::string first = RunUntilStarted("S", node);
  // The second run's worker has started its node and waits for the ticket.
  const std::string second = Run("S");
  // Worker starts the sub-execution before it opens the SSH client, so a Running status here does
  // not mean that the command has begun.
  ASSERT_TRUE(WaitUntil([&] { return SubStatuses(second) == std::map<std::string, ExecutionStatus>{{node, ExecutionStatus::Running}}; }));
  AbortActiveExecution(*service_, second, std::nullopt);
  EXPECT_EQ(WaitEnd(second).ExecutionStatus, ExecutionStatus::Aborted);
  // No output line, since the command never got to run.
  EXPECT_EQ(Log(second, node), (Lines{"C Aborted", ""}));
  // The first run still holds the ticket; a 1 here would mean that the aborted wait had released
  // one it did not own.
  EXPECT_EQ(service_->sshManager->sshConnectionPool.AvailableTicketCount(), 0);
  AbortActiveExecution(*service_, first, std::nullopt);
  EXPECT_EQ(WaitEnd(first).ExecutionStatus, ExecutionStatus::Aborted);
  // Read without waiting, so the ticket must be back by the time the run's end is stored.
  EXPECT_EQ(service_->sshManager->sshConnectionPool.AvailableTicketCount(), 1);
}

// The server on this port records what it is asked to run, so the test checks the exact PowerShell
// text sent and not the effect of running it.
TEST_P(ShellExecutorTest, PowerShellScriptOnAWindowsNodeOverSsh) {
  const std::string node = AddNode("win", sshd_.pwshPort, model::OsFamily::Windows);
  AddNode("unix", sshd_.ports[0]);  // not admitted to a PowerShell script
  // The escaped bytes are U+2019, the right single quotation mark, which PowerShell accepts as a
  // single quote just like the ASCII one.
  UpdateProjectContext(*service_, "p", model::ProjectContextEdit{{{"DEMO", "it's \xE2\x80\x99x\xE2\x80\x99 $(Get-Date)"}}},
                       std::nullopt);
  AddTask("P", "POWERSHELL_SCRIPT", "Write-Output $env:QPC_DEMO");
  const auto row = WaitEnd(Run("P"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  // This output comes from the recording shell; the script's own Write-Output is not executed.
  EXPECT_EQ(Log(row.ExecutionId, node), (Lines{"O pwsh ran", "C Done", ""}));
  // Inside a single-quoted PowerShell string a quote is written twice, so it's becomes it''s and
  // each U+2019 is doubled too. The $(Get-Date) part stays as it is, since such strings are not
  // expanded.
  EXPECT_EQ(sshd_.File("pwsh/recorded"),
            "$env:QPC_DEMO = 'it''s \xE2\x80\x99\xE2\x80\x99x\xE2\x80\x99\xE2\x80\x99 $(Get-Date)'\n"
            "Invoke-Command -ScriptBlock { Write-Output $env:QPC_DEMO }");
}

// Adds password nodes on the fake WinRM service to the SSH setup of the base fixture. Both
// services are needed: the tests are skipped when either is absent.
class WinrmShellExecutorTest : public ShellExecutorTest {
 protected:
  void SetUp() override {
    ShellExecutorTest::SetUp();
    if (IsSkipped()) return;
    const auto wsman = winrmManager::testwsman::TestWsman::FromEnv();
    if (!wsman) GTEST_SKIP() << "no test WinRM service (run through make test)";
    wsman_ = *wsman;
  }

  // A WINDOWS node of the fake WinRM service, logging in with the password.
  std::string AddWinrmNode(const std::string& name, const std::string& password) {
    // Each of these nodes gets a credential of its own, named after it, so a wrong password
    // touches that node alone.
    model::CredentialNew credential;
    credential.credentialType = model::CredentialType::Password;
    credential.name = name;
    credential.password = password;
    model::NodeEdit n;
    n.name = name;
    n.osFamily = model::OsFamily::Windows;
    // Set explicitly, unlike in AddNode, which leaves the protocol type at its default.
    n.connectionProtocolType = model::ConnectionProtocolType::Winrm;
    n.winrmConnectionProtocol = model::WinrmConnectionProtocol{model::WinrmAuthType::Ntlm, true, wsman_.user, wsman_.host, wsman_.port};
    n.credentialId = CreateCredential(*service_, credential).credentialId;
    return CreateInternalNode(*service_, n).nodeId;
  }

  winrmManager::testwsman::TestWsman wsman_;
};

// One run over two UNIX nodes (SSH) and a WINDOWS node (WinRM): a log and a sub-execution each.
TEST_P(WinrmShellExecutorTest, CommandOverSshAndWinrmInOneRun) {
  const std::string n0 = AddNode("n0", sshd_.ports[0]);
  const std::string n1 = AddNode("n1", sshd_.ports[1]);
  const std::string win = AddWinrmNode("win", wsman_.password);
  AddTask("T", "COMMAND", "echo out; exit 2");  // Bash and PowerShell alike
  const auto failed = WaitEnd(Run("T"));
  EXPECT_EQ(failed.ExecutionStatus, ExecutionStatus::Failed);
  for (const std::string& node : {n0, n1}) EXPECT_EQ(Log(failed.ExecutionId, node), (Lines{"O out", "C Failed: Process exited with status 2", ""}));
  EXPECT_EQ(Log(failed.ExecutionId, win), (Lines{"O out", "C Failed: Process exited with status 2", ""}));
  EXPECT_EQ(SubStatuses(failed.ExecutionId), (std::map<std::string, ExecutionStatus>{
                                                 {n0, ExecutionStatus::Failed}, {n1, ExecutionStatus::Failed}, {win, ExecutionStatus::Failed}}));

  AddTask("H", "COMMAND", "hostname");
  const auto done = WaitEnd(Run("H"));
  EXPECT_EQ(done.ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(done.ExecutionId, win), (Lines{"O FAKEHOST", "C Done", ""}));
  EXPECT_EQ(Log(done.ExecutionId, n0).at(1), "C Done");
  EXPECT_EQ(SubStatuses(done.ExecutionId).size(), 3u);

  // A refused login is the node's failure, in words.
  const std::string refused = AddWinrmNode("win-wrong", "wrong");
  // H is reused as it was stored; the new run is expected to take in the node added since the last
  // one.
  const auto withRefused = WaitEnd(Run("H"));
  EXPECT_EQ(withRefused.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(Log(withRefused.ExecutionId, refused),
            (Lines{"C Failed: Unable to open a remote shell: the node refused the login (HTTP 401 Unauthorized): wrong user name "
                   "or password, or an authentication type the node does not accept",
                   ""}));
  EXPECT_EQ(SubStatuses(withRefused.ExecutionId).at(refused), ExecutionStatus::Failed);
  EXPECT_EQ(SubStatuses(withRefused.ExecutionId).at(win), ExecutionStatus::Done);
}

TEST_P(WinrmShellExecutorTest, PowerShellScriptGetsValuesAsText) {
  const std::string win = AddWinrmNode("win", wsman_.password);
  AddTask("P", "POWERSHELL_SCRIPT", "Write-Output $env:QVP_NAME", 0, 0, {NameParameter()});
  // The $(...) part would be replaced by its own output if the value were evaluated, and the
  // U+2019 marks would close a single-quoted string if they were not escaped.
  const std::string value = "it's \xE2\x80\x99x\xE2\x80\x99 $(Write-Output pwned)";
  const auto row = WaitEnd(Run("P", {{"NAME", model::JsonValue(value)}}));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(row.ExecutionId, win), (Lines{"O " + value, "C Done", ""}));
}

// An abort stops the command on the node ("terminate", then its shell deleted).
TEST_P(WinrmShellExecutorTest, AbortStopsTheRemoteCommand) {
  const std::string win = AddWinrmNode("win", wsman_.password);
  // Six random bytes give 12 hex digits after the m, so the marker tells this command apart from
  // those of other tests on the same service.
  const std::string marker = "m" + tool::HexEncode(tool::RandomBytes(6));
  AddTask("S", "POWERSHELL_SCRIPT", "Write-Output '" + marker + "'; Start-Sleep 600");
  const std::string id = Run("S");
  // Aborting only after the marker is in the log makes sure that there is a running remote command
  // to stop.
  ASSERT_TRUE(WaitUntil([&] {
    const Lines log = Log(id, win);
    return !log.empty() && log[0] == "O " + marker;
  }));
  AbortActiveExecution(*service_, id, std::nullopt);
  const auto row = WaitEnd(id);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(Log(id, win), (Lines{"O " + marker, "C Aborted", ""}));
  EXPECT_EQ(SubStatuses(id).at(win), ExecutionStatus::Aborted);
  // Asks the service itself, since the log and the statuses describe only this side of the
  // connection.
  EXPECT_TRUE(wsman_.StoppedOnTheNode(marker));
}

// TEST_P bodies run only for suites that are instantiated, and a derived fixture does not take
// over its base's instantiation, so each class needs a line here.
QUARVEL_STORE_TEST_SUITE(ShellExecutorTest);
QUARVEL_STORE_TEST_SUITE(WinrmShellExecutorTest);

}  // namespace
}  // namespace quarvel::service
