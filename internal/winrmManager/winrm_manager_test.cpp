// The WinRM manager and client against the fake WinRM service of scripts/test-services.sh.
#include "internal/winrmManager/winrm_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>

#include "internal/logline/test_lines.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/test_errors.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/test_wsman.h"
#include "test/fake_http_server.h"

namespace quarvel::winrmManager {
namespace {

using logline::testlines::Lines;
using testerrors::ErrorOf;
using testerrors::IsSentinel;
using model::WinrmAuthType;
using testwsman::TestWsman;
using Texts = std::vector<std::string>;

// A text no other test sends, to find this test's requests in the fake's log.
std::string Marker() { return "m" + tool::HexEncode(tool::RandomBytes(6)); }

TEST(WinrmEncoding, Utf16LittleEndianInBase64) {
  // The 16 bytes leave one over after five groups of three, hence the "==" padding.
  EXPECT_EQ(EncodedPowerShellCommand("hostname"), "aABvAHMAdABuAGEAbQBlAA==");  // 16 bytes
  // U+00E9 is one unit, E9 00; U+1F600 becomes D83D DE00, stored as 3D D8 00 DE.
  EXPECT_EQ(EncodedPowerShellCommand("\xC3\xA9\xF0\x9F\x98\x80"), "6QA92ADe");  // a surrogate pair for U+1F600
  // FF is no lead byte, so the decoder moves on by one byte and "b" survives: 61 00 FD FF 62 00.
  EXPECT_EQ(EncodedPowerShellCommand("a\xFF" "b"), "YQD9/2IA");                 // a stray byte as U+FFFD
  EXPECT_EQ(PwshCommandLine("hostname"),
            "pwsh.exe -NoLogo -NoProfile -NonInteractive -OutputFormat text -ExecutionPolicy Bypass -EncodedCommand "
            "aABvAHMAdABuAGEAbQBlAA==");
}

TEST(WinrmManager, RefusedNodesTakeNoTicketOrGiveItBack) {
  // A pool of one ticket makes a single leaked or doubly held ticket visible in the count.
  WinrmManager manager(1);
  // The initializers follow the field order host, user, password, dir, port. The empty dir does no
  // harm because Node doesn't read it, and nothing connects to this address because building a
  // client sends nothing.
  model::NodeWithCredential good = TestWsman{"127.0.0.1", "u", "p", "", 1}.Node(WinrmAuthType::Ntlm);
  struct Case {
    const char* name;
    std::function<void(model::NodeWithCredential&)> change;
    const Sentinel& error;
  };
  // The first two cases fail before a ticket is reserved; the other three fail after it and depend
  // on the catch block to give it back.
  const Case cases[] = {
      {"no credential", [](auto& n) { n.credentialType.reset(); }, serviceerror::ErrNodeCredentialMissing},
      {"no WinRM section", [](auto& n) { n.winrmConnectionProtocol.reset(); }, serviceerror::ErrNodeWinrmParametersMissing},
      {"no user name", [](auto& n) { n.winrmConnectionProtocol->username.reset(); }, serviceerror::ErrUsernameMissing},
      {"a key", [](auto& n) { n.credentialType = model::CredentialType::Private; }, serviceerror::ErrPasswordCredentialMissing},
      {"unknown type",
       [](auto& n) {
         n.winrmConnectionProtocol->authType = WinrmAuthType::Unknown;
         n.winrmConnectionProtocol->username.reset();  // the type is judged first
       },
       serviceerror::ErrUnknownTransportType},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so one case's missing field can't cause the next one's
    // error.
    model::NodeWithCredential node = good;
    c.change(node);
    EXPECT_TRUE(IsSentinel([&] { manager.NewWinrmClient(tool::Context::Background(), node); }, c.error)) << c.name;
    // The manager is shared by all cases, so a lost ticket would also leave a later case waiting
    // under a context that has no deadline.
    EXPECT_EQ(manager.winrmConnectionPool.AvailableTicketCount(), 1) << c.name;
  }

  // A built client holds the only ticket until it is closed; a wait for another ends with its context.
  std::unique_ptr<WinrmClient> client = manager.NewWinrmClient(tool::Context::Background(), good);
  EXPECT_EQ(manager.winrmConnectionPool.AvailableTicketCount(), 0);
  // The pool is empty, so the call below can only wait; the 50 ms deadline ends that wait and must
  // show as the abort error rather than a timeout of its own.
  const tool::Context ctx = tool::Context::WithTimeout(tool::Context::Background(), std::chrono::milliseconds(50));
  EXPECT_TRUE(IsSentinel([&] { manager.NewWinrmClient(ctx, good); }, serviceerror::ErrAborted));
  client->Close();
  // The second call finds open_ already false and must leave the pool alone.
  client->Close();
  EXPECT_EQ(manager.winrmConnectionPool.AvailableTicketCount(), 1);
}

// A node that does not answer: the client is built all the same, its first command fails.
TEST(WinrmManager, NodeSwitchedOffFailsAtTheFirstCommand) {
  WinrmManager manager(1);
  // The port is picked because it is free, so no service is expected to answer on it.
  const int port = tool::GetFreeTcpPort();
  std::unique_ptr<WinrmClient> client =
      manager.NewWinrmClient(tool::Context::Background(), TestWsman{"127.0.0.1", "u", "p", "", port}.Node(WinrmAuthType::Basic));
  // The client is built outside the lambda, so only an error of RunCommand can land in the string.
  const std::string error = ErrorOf([&] { client->RunCommand(tool::Context::Background(), "hostname", nullptr); });
  // Only the start is compared: the rest is the reason for the failed connection, which depends on
  // the system.
  EXPECT_TRUE(error.starts_with("Unable to open a remote shell: POST https://127.0.0.1:" + std::to_string(port) + "/wsman: "))
      << error;
}

// What a node answers is outside input: bad answers are errors that say what went wrong.
TEST(WinrmManager, BadAnswersOfTheNodeAreClearErrors) {
  // This answer uses namespace prefixes while the next one has none. Cases that get past the first
  // step need both accepted, so the client can't depend on the prefixes.
  const std::string created =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:w=\"w\"><s:Body><w:Selector Name=\"ShellId\">S1"
      "</w:Selector></s:Body></s:Envelope>";
  const std::string started = "<Envelope><Body><CommandResponse><CommandId>C1</CommandId></CommandResponse></Body></Envelope>";
  // Sent with status 500 below; the expected error shows the fault's own text in place of the bare
  // HTTP status.
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><s:Fault><s:Reason><s:Text>Access is denied."
      "</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";
  // Wraps a stream or a command state the way an answer to a poll carries it.
  const auto received = [](const std::string& inside) {
    return "<Envelope><Body><ReceiveResponse>" + inside + "</ReceiveResponse></Body></Envelope>";
  };
  struct Answer {
    int status;
    std::string body;
  };
  struct Case {
    // The answers in the order the client asks for them. A case fills them up to the step that
    // fails; the ones left as {} are not asked for.
    Answer create, command, receive;
    std::string error;
  };
  // Each error begins with the step that failed: opening the shell, starting the command or
  // reading its output. The 503 case has no body, so the status is all there is to report.
  const Case cases[] = {
      {{200, "not <xml"}, {}, {}, "Unable to open a remote shell: the node's answer is not XML: "},
      {{200, "<Envelope/>"}, {}, {}, "Unable to open a remote shell: the node's answer has no shell id"},
      {{500, fault}, {}, {}, "Unable to open a remote shell: Access is denied."},
      {{503, ""}, {}, {}, "Unable to open a remote shell: HTTP 503"},
      {{200, created}, {200, "<Envelope/>"}, {}, "Unable to start the command: the node's answer has no command id"},
      {{200, created}, {200, started}, {200, received("<Stream Name=\"stdout\">%%%</Stream>")},
       "Unable to read the command's output: the node's answer holds output that is not base64"},
      {{200, created}, {200, started}, {200, received("<CommandState State=\"x/CommandState/Done\"><ExitCode>two</ExitCode></CommandState>")},
       "Unable to read the command's output: the node's answer has no readable exit code"},
  };
  for (const Case& c : cases) {
    // A server per case, with a self-signed certificate that the client accepts because Node sets
    // ignoreSslCert.
    test::FakeHttpServer server(test::SelfSignedServer());
    server->Post("/wsman", [&](const httplib::Request& req, httplib::Response& res) {
      // The operation is told by the action named in the body, as all of them post to the same
      // path. Signal and Delete fall to the last branch, so the cleanup gets an ordinary answer.
      // That branch is a temporary, which makes the whole expression a copy that the reference
      // keeps alive until the handler returns.
      const Answer& a = req.body.find("/transfer/Create") != std::string::npos ? c.create
                        : req.body.find("/shell/Command") != std::string::npos ? c.command
                        : req.body.find("/shell/Receive") != std::string::npos ? c.receive
                                                                               : Answer{200, "<Envelope/>"};
      res.status = a.status;
      res.set_content(a.body, "application/soap+xml;charset=UTF-8");
    });
    server.Start();
    WinrmManager manager(1);
    const std::string error = ErrorOf([&] {
      // The client is a temporary that lives until the end of this statement, so its ticket goes
      // back even when RunCommand throws.
      manager.NewWinrmClient(tool::Context::Background(), TestWsman{"127.0.0.1", "u", "p", "", server.Port()}.Node(WinrmAuthType::Basic))
          ->RunCommand(tool::Context::Background(), "hostname", nullptr);
    });
    // A prefix match, because the XML case ends in the parser's own words.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

// Base of the tests that need the fake service. Each test gets a fresh fixture, so tickets and
// clients don't carry over, while the fake's request log is shared; that is why tests that read
// the log look for a marker.
class WinrmClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wsman = TestWsman::FromEnv();
    // A skip in SetUp keeps the test body from running, so the bodies use wsman_ without checking
    // it.
    if (!wsman) GTEST_SKIP() << "no test WinRM service (run through make test)";
    wsman_ = *wsman;
  }

  // The client refers to manager_, so it must be gone before the fixture is; the tests keep it in
  // a local variable.
  std::unique_ptr<WinrmClient> Client(WinrmAuthType auth = WinrmAuthType::Ntlm) {
    return manager_.NewWinrmClient(tool::Context::Background(), wsman_.Node(auth));
  }

  TestWsman wsman_;
  WinrmManager manager_{4};
};

// Both logins, with the NTLM user also as "DOMAIN\user": the command line the node gets, the
// output lines, and the operations of the command's shell.
TEST_F(WinrmClientTest, BasicAndNtlmRunTheCommandAsEncodedPowerShell) {
  // seen is the login scheme that the fake logs for the request, which is the same for both
  // spellings of the NTLM user.
  struct Case {
    WinrmAuthType auth;
    std::string user;
    std::string seen;
  };
  for (const Case& c : {Case{WinrmAuthType::Basic, wsman_.user, "basic"}, Case{WinrmAuthType::Ntlm, wsman_.user, "ntlm"},
                        Case{WinrmAuthType::Ntlm, "FAKEDOM\\" + wsman_.user, "ntlm"}}) {
    model::NodeWithCredential node = wsman_.Node(c.auth);
    node.winrmConnectionProtocol->username = c.user;
    std::unique_ptr<WinrmClient> client = manager_.NewWinrmClient(tool::Context::Background(), node);
    const std::string marker = Marker();
    // The marker is part of the script, which is what ShellOf searches. The script writes to both
    // streams, with the error between the two outputs.
    const std::string command = "Write-Output '" + marker + "'; Write-Error 'oops'; hostname";
    Lines log;
    client->RunCommand(tool::Context::Background(), command, &log);
    // The error comes last although the script writes it second: each stream has its own reader,
    // so order holds within a stream, not between the two.
    EXPECT_EQ(log.Get(), (Texts{"O " + marker, "O FAKEHOST", "E oops"})) << c.user;

    // Finds the shell through its Command request, then takes in that shell's other requests,
    // including the Create that came earlier.
    const std::vector<nlohmann::json> requests = wsman_.ShellOf(marker);
    Texts actions;
    for (const nlohmann::json& r : requests) {
      actions.push_back(TestWsman::Text(r, "action"));
      // Checked on every request, so a login that holds only for the first operation would show.
      EXPECT_EQ(TestWsman::Text(r, "auth"), c.seen);
      EXPECT_EQ(TestWsman::Text(r, "timeout"), "PT60S");
      EXPECT_EQ(TestWsman::Text(r, "locale"), "en-US");
      if (actions.back() == "Command") {
        // The node must get the whole pwsh.exe line with the encoded text, not the bare script.
        EXPECT_EQ(TestWsman::Text(r, "command"), PwshCommandLine(command));
      } else if (actions.back() == "Signal") {
        EXPECT_TRUE(TestWsman::Text(r, "code").ends_with("/signal/terminate"));
      }
    }
    // Signal is there although the command ended by itself, because closeShell also runs after
    // success.
    EXPECT_EQ(actions, (Texts{"Create", "Command", "Receive", "Signal", "Delete"})) << c.user;
  }
}

TEST_F(WinrmClientTest, WrongPasswordIsTheNodesRefusal) {
  for (const WinrmAuthType auth : {WinrmAuthType::Basic, WinrmAuthType::Ntlm}) {
    model::NodeWithCredential node = wsman_.Node(auth);
    // The client is still built with this password; the refusal comes when the first command opens
    // its shell, so RunCommand has to be inside the lambda.
    node.credentialPassword = "wrong";
    const std::string error =
        ErrorOf([&] { manager_.NewWinrmClient(tool::Context::Background(), node)->RunCommand(tool::Context::Background(), "hostname", nullptr); });
    // Both schemes must give the same full message, hence an exact comparison.
    EXPECT_EQ(error,
              "Unable to open a remote shell: the node refused the login (HTTP 401 Unauthorized): wrong user name or "
              "password, or an authentication type the node does not accept");
  }
}

TEST_F(WinrmClientTest, CertificateIsCheckedUnlessIgnored) {
  model::NodeWithCredential node = wsman_.Node(WinrmAuthType::Basic);
  // Node turns the check off, so it has to be turned on again here for the fake's self-signed
  // certificate to be refused.
  node.winrmConnectionProtocol->ignoreSslCert = false;
  const std::string error =
      ErrorOf([&] { manager_.NewWinrmClient(tool::Context::Background(), node)->RunCommand(tool::Context::Background(), "hostname", nullptr); });
  // Looks for one word only, since the rest of the text comes from the TLS layer.
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST_F(WinrmClientTest, ExitCodeAndOutputLines) {
  const std::unique_ptr<WinrmClient> client = Client();
  Lines log;
  // The exit status is thrown after the readers are finished, so the output written before "exit
  // 2" must still be in the log.
  EXPECT_EQ(ErrorOf([&] { client->RunCommand(tool::Context::Background(), "Write-Output 'x'; exit 2", &log); }),
            "Process exited with status 2");
  // Neither the carriage return nor the line feed may be left in the logged text.
  EXPECT_EQ(log.Get(), Texts{"O x"});  // "x\r\n" from the node

  // The longest line passes whole; a longer one ends the lines of its stream, the other stream
  // and the command go on. The output comes in several answers of the node.
  Lines longLines;
  // 65535 characters and the line feed make 65536 bytes, exactly the limit. The 70000 characters
  // go over it and end the stdout lines, so "after" must not appear, while "still" on stderr must.
  client->RunCommand(tool::Context::Background(),
                     "Write-Output ('a' * 65535); Write-Output ('x' * 70000); Write-Output 'after'; Write-Error 'still'",
                     &longLines);
  std::string output;  // the log writes the longest line as two log lines
  Texts engine;
  const Texts all = longLines.Get();
  for (const std::string& line : all) {
    if (line.starts_with("O ")) output += line.substr(2);
    if (line.starts_with("C ")) engine.push_back(line);
  }
  // Equality also proves that nothing of the long line or of "after" got through. Comparing inside
  // EXPECT_TRUE prints the size on failure instead of two 64 KiB strings.
  EXPECT_TRUE(output == std::string(65535, 'a')) << output.size();
  // Exactly one engine line: the reader reports the overlong line once, and "after" doesn't bring
  // a second report.
  EXPECT_EQ(engine, Texts{"C End of stdout stream: line longer than 65536 bytes"});
  EXPECT_EQ(std::count(all.begin(), all.end(), "E still"), 1);

  // Without a log the output is read and dropped.
  client->RunCommand(tool::Context::Background(), "Write-Output ('x' * 70000)", nullptr);
}

TEST_F(WinrmClientTest, ScriptValuesReachPowerShellAsText) {
  const std::unique_ptr<WinrmClient> client = Client(WinrmAuthType::Basic);
  // Holds what PowerShell would act on if the value were pasted in as code: a straight quote, the
  // curly quotes U+2019 and U+2018 that it also takes as quotes, a subexpression and a variable
  // reference.
  const std::string value = "it's \xE2\x80\x99quoted\xE2\x80\x98 $(Write-Output pwned) \"$env:QVP_B\"";
  Lines log;
  client->RunWindowsScript(tool::Context::Background(), "Write-Output $env:QVP_A; Write-Output \"b=$env:QVP_B\"",
                           {{"QVP_A", value}, {"QVP_B", "two"}}, &log);
  // The value comes back unchanged, with $env:QVP_B inside it not replaced by "two"; only the
  // script's own reference is expanded.
  EXPECT_EQ(log.Get(), (Texts{"O " + value, "O b=two"}));
}

// An abort stops the command on the node: "terminate", then its shell deleted.
TEST_F(WinrmClientTest, CancellationStopsTheRemoteCommand) {
  const std::unique_ptr<WinrmClient> client = Client();
  const std::string marker = Marker();
  const tool::Context ctx = tool::Context::WithCancel(tool::Context::Background());
  Lines log;
  // Cancelling on the first line makes sure that the command is already running on the node, so
  // the abort meets a live command and not one still being started.
  log.onLine = [&](const std::string&) { ctx.Cancel(); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(IsSentinel([&] { client->RunCommand(ctx, "Write-Output '" + marker + "'; Start-Sleep 600", &log); },
                         serviceerror::ErrAborted));
  // Far below the 600 seconds of sleep, yet with room for the 10 seconds that stopping the command
  // may take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(log.Get(), Texts{"O " + marker});
  // The stop requests need a context of their own to get through, as ctx has ended by then.
  EXPECT_TRUE(wsman_.StoppedOnTheNode(marker));
}

// A command that runs quietly past the node's operation timeout is polled again, not failed.
TEST_F(WinrmClientTest, QuietPollsAreSentAgain) {
  const std::unique_ptr<WinrmClient> client = Client();
  const std::string marker = Marker();
  const tool::Context ctx = tool::Context::WithCancel(tool::Context::Background());
  Lines log;
  std::thread watcher;
  // The script prints a single line, so this runs once. A second run would assign to a thread that
  // is still joinable, which ends the program.
  log.onLine = [&](const std::string&) {
    // Cancel once the fake has answered a quiet poll with its timeout fault (after about 1 s).
    watcher = std::thread([&] {
      while (true) {
        int receives = 0;
        // ShellOf reads the log file anew on each pass, so polls logged since the last pass are
        // counted; each comparison adds 0 or 1.
        for (const nlohmann::json& r : wsman_.ShellOf(marker)) receives += TestWsman::Text(r, "action") == "Receive";
        // With one poll carrying the marker line, three logged polls mean that another was sent
        // after a quiet one.
        if (receives >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ctx.Cancel();
    });
  };
  // If a quiet poll counted as a failure, that error would come out here instead, because ctx is
  // still live until the watcher cancels it.
  EXPECT_TRUE(IsSentinel([&] { client->RunCommand(ctx, "Write-Output '" + marker + "'; Start-Sleep 600", &log); },
                         serviceerror::ErrAborted));
  // The thread uses ctx, marker and the fixture by reference, so it has to end before they go out
  // of scope.
  watcher.join();
}

}  // namespace
}  // namespace quarvel::winrmManager
