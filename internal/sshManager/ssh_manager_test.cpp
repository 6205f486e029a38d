// The SSH manager against the loopback OpenSSH server of scripts/test-services.sh.
#include "internal/sshManager/ssh_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/logline/test_lines.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/test_errors.h"
#include "internal/sshManager/test_fixture.h"

namespace quarvel::sshManager {
namespace {

using logline::testlines::Lines;
using testerrors::ErrorOf;
using testerrors::IsSentinel;

// No folder of the run is left in the node's temporary folder.
bool NoRunFolderLeft(const std::string& identifier) {
  // The node is this same machine, so its temporary folder can be listed directly. The dot after
  // the identifier keeps a search for "t12" from matching a folder of "t123".
  for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().starts_with("quarvel-" + identifier + ".")) return false;
  return true;
}

class SshManagerTest : public testsshd::SshdTest {
};

// Logs in once per kind of credential and runs a command over the result, because a login alone
// would not show that the session is usable. The pool shows 3 free tickets while a client is open
// and 4 after the last Close, so no case keeps one.
TEST_F(SshManagerTest, EveryKindOfCredentialLogsIn) {
  struct Case {
    const char* name;
    model::CredentialType type;
    std::string key, passphrase, password;
  };
  const std::vector<Case> cases = {
      {"ed25519", model::CredentialType::Private, sshd_.File("id_ed25519"), "", ""},
      {"rsa", model::CredentialType::Private, sshd_.File("id_rsa"), "", ""},
      {"ed25519 with passphrase", model::CredentialType::PrivatePassphrase, sshd_.File("id_ed25519_passphrase"), sshd_.passphrase, ""},
      {"PEM rsa with passphrase", model::CredentialType::PrivatePassphrase, sshd_.File("id_rsa_pem_passphrase"), sshd_.passphrase, ""},
  };
  std::vector<Case> all = cases;
  // The password case runs only when the test server supplies a password.
  if (!sshd_.password.empty()) all.push_back({"password", model::CredentialType::Password, "", "", sshd_.password});
  for (const Case& c : all) {
    model::NodeWithCredential node = Node();
    node.credentialType = c.type;
    // All three secrets are set or cleared in each round, so that a value Node() brings along
    // cannot help a case that should do without it.
    node.credentialPrivateKey = c.key.empty() ? std::nullopt : std::optional(c.key);
    node.credentialPassphrase = c.passphrase.empty() ? std::nullopt : std::optional(c.passphrase);
    node.credentialPassword = c.password.empty() ? std::nullopt : std::optional(c.password);
    auto client = manager_.NewSshClient(tool::Context::Background(), node);
    EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 3) << c.name;
    EXPECT_EQ(ErrorOf([&] { client->RunCommand(tool::Context::Background(), "true", nullptr); }), "") << c.name;
    client->Close();
  }
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
}

// Covers both sides of the reservation. A missing credential, missing SSH settings and an
// unreadable key are refused before a ticket is taken; a wrong password and a closed port fail
// while holding one, and NewSshClient has to return it. The final count of 4 checks them together.
TEST_F(SshManagerTest, RefusalsGiveTheirTicketBack) {
  model::NodeWithCredential noCredential = Node();
  noCredential.credentialType.reset();
  model::NodeWithCredential noSsh = Node();
  noSsh.sshConnectionProtocol.reset();
  model::NodeWithCredential badKey = Node();
  badKey.credentialPrivateKey = "not a key";
  model::NodeWithCredential wrongPassword = Node();
  wrongPassword.credentialType = model::CredentialType::Password;
  wrongPassword.credentialPassword = "wrong";
  model::NodeWithCredential closedPort = Node();
  // Relies on nothing listening on port 1 of the loopback address, so that the connect is refused
  // at once.
  closedPort.sshConnectionProtocol->port = 1;
  const auto open = [&](const model::NodeWithCredential& n) { return [&] { manager_.NewSshClient(tool::Context::Background(), n); }; };
  EXPECT_TRUE(IsSentinel(open(noCredential), serviceerror::ErrNodeCredentialMissing));
  EXPECT_TRUE(IsSentinel(open(noSsh), serviceerror::ErrNodeSshParametersMissing));
  EXPECT_NE(ErrorOf(open(badKey)), "");
  EXPECT_NE(ErrorOf(open(wrongPassword)).find("SSH authentication failed"), std::string::npos);
  EXPECT_NE(ErrorOf(open(closedPort)).find("dial tcp 127.0.0.1:1: Connection refused"), std::string::npos);
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
}

// Dialing succeeds here, because the kernel completes connections for a listening socket that
// nobody accepts from. ssh_connect then waits for a greeting that does not come, and the 300 ms
// context has to end it through the socket shutdown. Without that callback the call would hang on
// until libssh's own timeout of 30 seconds.
TEST_F(SshManagerTest, HandshakeThatNeverEndsEndsWithTheContext) {
  // A port that accepts connections and never says a word.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t size = sizeof address;
  // Binding with port 0 let the kernel pick a free one, so the real number is read back here.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  model::NodeWithCredential silent = Node();
  silent.sshConnectionProtocol->port = ntohs(address.sin_port);
  const tool::Context ctx = tool::Context::WithTimeout(tool::Context::Background(), std::chrono::milliseconds(300));
  EXPECT_TRUE(IsSentinel([&] { manager_.NewSshClient(ctx, silent); }, serviceerror::ErrAborted));
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
  close(listener);
}

// The first client holds the single ticket, so the second call stops at the reservation and does
// not reach the network. The cancel may come before or during that wait, and either way the answer
// must be "Aborted".
TEST_F(SshManagerTest, PoolOfOneMakesTheNextCallerWaitUntilItsContextEnds) {
  SshManager one(1);
  auto held = one.NewSshClient(tool::Context::Background(), Node());
  const tool::Context ctx;
  std::thread canceller([&] { ctx.Cancel(); });
  EXPECT_TRUE(IsSentinel([&] { one.NewSshClient(ctx, Node()); }, serviceerror::ErrAborted));
  canceller.join();
  // Still 0 and not 1: the caller that gave up had no ticket and must not return one, or the pool
  // would grow past its size.
  EXPECT_EQ(one.sshConnectionPool.AvailableTicketCount(), 0);
  held->Close();
  EXPECT_EQ(one.sshConnectionPool.AvailableTicketCount(), 1);
  // The returned ticket has to be usable again; a lost one would make this call wait without end.
  one.NewSshClient(tool::Context::Background(), Node())->Close();
}

// Checks how bytes become log lines: the carriage return goes, the empty line stays, and the final
// "b" without a newline still comes out. The long line of 71680 bytes exceeds the 32768 byte read
// buffer, so it takes at least three reads and must be joined again.
TEST_F(SshManagerTest, OutputLinesAndExitStatus) {
  auto client = manager_.NewSshClient(tool::Context::Background(), Node());
  Lines lines;
  const std::string long_line(70 * 1024, 'x');
  client->RunCommand(tool::Context::Background(),
                     "printf 'a\\r\\n\\nb'; echo oops >&2; printf '" + long_line + "\\n' >&2", &lines);
  // The two streams interleave only as whole lines: compare each stream on its own.
  std::vector<std::string> out;
  std::vector<std::string> err;
  // A logged line starts with its kind and a space, so "O a" becomes "a" in the stdout list.
  for (const std::string& line : lines.Get()) (line[0] == 'O' ? out : err).push_back(line.substr(2));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
  // "oops" plus at least two pieces of the long line.
  ASSERT_GE(err.size(), 3u);
  EXPECT_EQ(err[0], "oops");
  // A long line is cut into bounded pieces; nothing is lost.
  std::string joined;
  for (std::size_t i = 1; i < err.size(); ++i) {
    EXPECT_LE(err[i].size(), logline::kMaxLineSize);
    joined += err[i];
  }
  // A plain truth check, so that a failure prints the size and not two texts of 70 KB.
  EXPECT_TRUE(joined == long_line) << joined.size();

  EXPECT_EQ(ErrorOf([&] { client->RunCommand(tool::Context::Background(), "exit 3", nullptr); }), "Process exited with status 3");
  // Without a log, the output is read to its end all the same.
  EXPECT_EQ(ErrorOf([&] { client->RunCommand(tool::Context::Background(), "head -c 3000000 /dev/zero", nullptr); }), "");
}

// The remote shell installs its trap before it prints "started", and the cancel waits for that
// line, so the signal cannot arrive too early. The marker file then proves that the command itself
// saw "TERM".
TEST_F(SshManagerTest, AbortSendsTermAtOnce) {
  auto client = manager_.NewSshClient(tool::Context::Background(), Node());
  const std::string marker = "/tmp/quarvel-ssh-test-marker-" + std::to_string(getpid());
  // Removes a leftover of an earlier run with the same process id, which would otherwise make the
  // check below pass.
  std::filesystem::remove(marker);
  const tool::Context ctx;
  Lines lines;
  lines.onLine = [&](const std::string& line) {
    if (line == "O started") ctx.Cancel();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(IsSentinel(
      [&] { client->RunCommand(ctx, "trap 'echo TERM >> " + marker + "; exit 143' TERM; echo started; sleep 600", &lines); },
      serviceerror::ErrAborted));
  // 20 seconds lies below the 30 second delay before "KILL", so passing means that "TERM" ended
  // the command.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

// Connects without a pin to learn the fingerprint, then once with it pinned and once with another
// value. The block around the first client closes it, so its ticket is back before the next
// connection.
TEST_F(SshManagerTest, HostKeyPin) {
  std::string fingerprint;
  {
    auto client = manager_.NewSshClient(tool::Context::Background(), Node());
    fingerprint = client->HostKeyFingerprint();
  }
  EXPECT_TRUE(fingerprint.starts_with("SHA256:")) << fingerprint;
  model::NodeWithCredential pinned = Node();
  pinned.hostKeyFingerprint = fingerprint;
  manager_.NewSshClient(tool::Context::Background(), pinned)->Close();
  pinned.hostKeyFingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string error = ErrorOf([&] { manager_.NewSshClient(tool::Context::Background(), pinned); });
  // The first "node" belongs to the message and the second is the name of the test node.
  EXPECT_EQ(error, "The host key of node node has changed: pinned " + *pinned.hostKeyFingerprint + ", presented " + fingerprint);
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
}

// Runs a script in four ways: with an environment through the launcher, without one directly,
// aborted halfway, and with an identifier that is refused. After each of the three that get a
// folder, the listing must find none left.
TEST_F(SshManagerTest, BashScriptRunsFromAPrivateFolderThatIsAlwaysRemoved) {
  auto client = manager_.NewSshClient(tool::Context::Background(), Node());
  const std::string id = "t" + std::to_string(getpid());
  Lines lines;
  // The value holds a quote and a command substitution, so broken quoting in the launcher would
  // show up as a shell error or as the output of id.
  const std::map<std::string, std::string> env = {{"QVP_X", "it's $(id)"}, {"QPC_EMPTY", ""}};
  client->RunUnixScript(tool::Context::Background(), id,
                        "#!/bin/bash\necho \"$QVP_X|$QPC_EMPTY|\"\nstat -c %a \"$(dirname \"$0\")\"\n", env, &lines);
  // Exactly two lines: the folder path printed by mktemp is captured and must not appear in the
  // log. The 700 is the mode of the folder the script was started from.
  EXPECT_EQ(lines.Get(), (std::vector<std::string>{"O it's $(id)||", "O 700"}));
  EXPECT_TRUE(NoRunFolderLeft(id));

  EXPECT_EQ(ErrorOf([&] { client->RunUnixScript(tool::Context::Background(), id, "#!/bin/sh\nexit 1\n", {}, nullptr); }),
            "Process exited with status 1");
  EXPECT_TRUE(NoRunFolderLeft(id));

  const tool::Context ctx;
  Lines started;
  started.onLine = [&](const std::string& line) {
    if (line == "O started") ctx.Cancel();
  };
  // The context has already ended when the folder is due for removal, so this passes only if the
  // cleanup runs under a context of its own.
  EXPECT_TRUE(IsSentinel([&] { client->RunUnixScript(ctx, id, "#!/bin/bash\necho started\nsleep 600\n", env, &started); },
                         serviceerror::ErrAborted));
  EXPECT_TRUE(NoRunFolderLeft(id));
  EXPECT_NE(ErrorOf([&] { client->RunUnixScript(tool::Context::Background(), "../x", "", {}, nullptr); }), "");
}

// Both the ASCII quote and U+2019 must come out doubled, while $(Get-Date) stays as written
// because PowerShell does not expand single-quoted text. The entries follow the map's sorted
// order, so QVP_A comes before QVP_E.
TEST_F(SshManagerTest, PowerShellScriptTextKeepsValuesText) {
  const std::map<std::string, std::string> env = {{"QVP_A", "it's \xE2\x80\x99quoted\xE2\x80\x99 $(Get-Date)"}, {"QVP_E", ""}};
  const std::string text = PowerShellScriptText("Write-Output $env:QVP_A", env);
  EXPECT_EQ(text,
            "$env:QVP_A = 'it''s \xE2\x80\x99\xE2\x80\x99quoted\xE2\x80\x99\xE2\x80\x99 $(Get-Date)'\n"
            "$env:QVP_E = ''\n"
            "Invoke-Command -ScriptBlock { Write-Output $env:QVP_A }");
  // A WINDOWS node over SSH whose shell is PowerShell gets exactly that text as its command.
  auto client = manager_.NewSshClient(tool::Context::Background(), sshd_.Node(sshd_.pwshPort));
  Lines lines;
  client->RunWindowsScript(tool::Context::Background(), "Write-Output $env:QVP_A", env, &lines);
  // Compares the recorded command byte for byte, so a change made to the text on its way through
  // run and the channel would be noticed as well.
  EXPECT_EQ(sshd_.File("pwsh/recorded"), text);
  EXPECT_EQ(lines.Get(), std::vector<std::string>{"O pwsh ran"});
}

}  // namespace
}  // namespace quarvel::sshManager
