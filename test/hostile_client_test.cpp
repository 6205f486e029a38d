// The real binary against what a hostile or careless client sends: every shape is answered or the
// connection closed, the process goes on, and "/isalive" still answers after each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/http/server_testing.h"
#include "internal/tool/tool.h"
#include "test/process.h"
#include "test/running_server.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::RawClient;
using Clock = std::chrono::steady_clock;

// No test here creates a webhook, so a request to this path that is read whole ends in 404, while
// one refused for its size ends in 400.
const std::string kWebhookPath = "/wh/" + std::string(60, 'a');

// Sends the bytes on a fresh connection; gives what came back until the server closed it.
std::string Exchange(int port, const std::string& bytes) {
  RawClient c(port, 10000);
  c.Send(bytes);
  // EXPECT_ and not ASSERT_, which cannot return from a function that gives a string: a connection
  // left open is recorded as a failure and what arrived is still returned. Some requests are over
  // 1 MiB, so only their first 60 bytes are printed.
  EXPECT_TRUE(c.ReadToEnd()) << bytes.substr(0, 60);
  return c.Received();
}

// A field of a process's /proc status in KiB ("VmRSS", "VmHWM").
long StatusKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // For "VmRSS:     5120 kB" the text after the colon goes to stol, which skips the blanks and
  // stops at " kB", giving 5120. A missing field or a process that is gone gives -1.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Each entry under /proc/<pid>/fd is one open descriptor, sockets included. The iterator throws if
// the process is gone, so the server must still be running.
std::size_t OpenDescriptors(int pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// Lifts the soft limit to the hard one, which needs no privilege. The test holds a descriptor for
// each of its clients, and child processes inherit the limit, so this has to come before Start for
// the server to have it too.
void RaiseOwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

class HostileClientTest : public ::testing::Test {
 protected:
  // Calling it again destroys the previous server before the next one is built, on a new port but
  // in the same folder, so its database carries over. The returned reference is valid until the
  // next Start or a reset of server_.
  RunningServer& Start(std::vector<std::string> wrapper = {}, const std::vector<std::string>& env = {}) {
    server_.emplace(dir_.Path(), tool::GetFreeTcpPort(), std::vector<std::string>{}, env, false, std::move(wrapper));
    EXPECT_TRUE(server_->Alive()) << server_->Child().OutputSoFar();
    return *server_;
  }
  // Declared before server_ and so destroyed after it: the folder outlives the process that works
  // in it.
  TempDir dir_;
  std::optional<RunningServer> server_;
};

TEST_F(HostileClientTest, MalformedAndOversizedHeadsAreAnsweredAndTheServerGoesOn) {
  RunningServer& server = Start();
  const auto text = [](std::size_t n) { return std::string(n, 'b'); };
  // Both heads lack the closing blank line, so that each case can add its own headers and end the
  // head itself.
  const std::string get = "GET /isalive HTTP/1.1\r\nHost: x\r\n";
  const std::string post = "POST /wh/x HTTP/1.1\r\nHost: x\r\n";
  // The sizes lie around 64 KiB: a name of 65533 bytes plus ": v" makes a line of exactly 65536,
  // and 65534 makes one byte more. The trailer case shows that headers after a chunked body are
  // limited as well.
  const struct {
    std::string request;
    const char* answer;
  } cases[] = {
      {get + "X-Big: " + text(65533) + "\r\n\r\n", "HTTP/1.1 431"},
      {get + "X-Big: " + text(65534) + "\r\n\r\n", "HTTP/1.1 431"},
      {get + "X-Big: " + text(1 << 20) + "\r\n\r\n", "HTTP/1.1 431"},
      {get + text(65533) + ": v\r\n\r\n", "HTTP/1.1 431"},
      {get + text(65534) + ": v\r\n\r\n", "HTTP/1.1 431"},
      {get + text(1 << 20) + ": v\r\n\r\n", "HTTP/1.1 431"},
      {post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Trailer: " + text(70000) + "\r\n\r\n", "HTTP/1.1 431"},
      {post + "Transfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "HTTP/1.1 400"},
      {post + "Transfer-Encoding: xchunked\r\n\r\n", "HTTP/1.1 400"},
      {post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400"},
      {"GET /isalive HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {get + "Host: y\r\n\r\n", "HTTP/1.1 400"},
      {"GET /isalive HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "HTTP/1.1 400"},  // TLS to a plain port
  };
  for (const auto& c : cases) {
    const std::string answer = Exchange(server.Port(), c.request);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.request.substr(0, 60) << " gave " << answer.substr(0, 60);
    // The bytes after the refused gzip head look like a second request; an answer that mentions
    // its path would mean they had been taken for one.
    EXPECT_EQ(answer.find("smuggled"), std::string::npos);
    ASSERT_TRUE(server.Alive()) << c.request.substr(0, 60) << "\n" << server.Child().OutputSoFar();
  }
  // This request is well formed, so it asks for the close that Exchange waits for.
  const std::string notAllowed = Exchange(server.Port(), "POST /isalive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(notAllowed.starts_with("HTTP/1.1 405")) << notAllowed;
  // The line breaks on both sides pin the whole header: "Allow: GET, POST" would not match.
  EXPECT_NE(notAllowed.find("\r\nAllow: GET\r\n"), std::string::npos) << notAllowed;
  EXPECT_NE(notAllowed.find("\r\nDate: "), std::string::npos) << notAllowed;
  // ChildProcess reports a death by signal as 128 plus its number, 143 for SIGTERM, so 0 means
  // that the server handled the signal and exited by itself.
  EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
}

TEST_F(HostileClientTest, BodiesOverTheirRouteLimitAreRefusedUnread) {
  RunningServer& server = Start();
  // The declared length is 26214401, one byte over 25 MiB, and no body follows: an answer can only
  // rest on the header.
  const std::string hook = Exchange(server.Port(), "POST " + kWebhookPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                       std::to_string((25 << 20) + 1) + "\r\n\r\n");
  EXPECT_TRUE(hook.starts_with("HTTP/1.1 400")) << hook;
  EXPECT_TRUE(hook.ends_with("\r\n\r\n{\"status\":400,\"message\":\"Unable to read request body\"}\n")) << hook;
  for (const char* path : {"/api/v1/projects", "/"}) {
    const std::string answer =
        Exchange(server.Port(), std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << path << ": " << answer;
  }
  ASSERT_TRUE(server.Alive());
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_NE(r.out.find("WRN Unable to read request body origin=webhook"), std::string::npos) << r.out;
}

TEST_F(HostileClientTest, EightConcurrentMaximumBodiesLeaveNoMemoryBehind) {
  std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine instead of giving them back: without it, the
  // resident memory means what it means in a plain build.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  // Appended after the inherited options because the last setting of a flag wins.
  env.push_back("ASAN_OPTIONS=" + std::string(inherited != nullptr ? inherited : "") +
                ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
  RunningServer& server = Start({}, env);
  // Requests before the baseline, so that memory taken on first use counts as idle and not as left
  // behind.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(server.Alive());
  const int pid = server.Child().Pid();
  const long idle = StatusKiB(pid, "VmRSS");
  const std::string body(25 << 20, 'x');
  std::vector<std::thread> uploads;
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element without a lock. The body is shared and only read.
  std::vector<std::string> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i)
    uploads.emplace_back([&, i] {
      RawClient c(server.Port(), 60000);
      c.Send("POST " + kWebhookPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n");
      c.Send(body);
      c.ReadToEnd();
      answers[i] = c.Received();
    });
  for (auto& t : uploads) t.join();
  for (const auto& a : answers)  // read whole, then no such webhook
    EXPECT_TRUE(a.starts_with("HTTP/1.1 404")) << a.substr(0, 200);
  ASSERT_TRUE(server.Alive());
  std::this_thread::sleep_for(500ms);
  const long after = StatusKiB(pid, "VmRSS");
  const long peak = StatusKiB(pid, "VmHWM");
  std::printf("resident memory: idle %ld KiB, peak %ld KiB, after eight 25 MiB bodies %ld KiB\n", idle, peak, after);
  // 20 MiB is less than one body of 25 MiB, so even a single body kept out of the eight (200 MiB
  // together) fails here. The peak is printed but not checked.
  EXPECT_LT(after - idle, 20 * 1024);
  EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
}

// Connections that never send anything are held, up to a ceiling below the descriptor limit where
// the longest idle ones make room: a fresh client is always served.
TEST_F(HostileClientTest, IdleConnectionsDoNotLockOthersOut) {
  RaiseOwnDescriptorLimit();
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Leaves 256 descriptors for the rest of the test process: a hard limit of 4096 gives 3840
  // connections.
  const std::size_t wanted = std::min<std::size_t>(20000, limit.rlim_cur - 256);
  for (const bool lowLimit : {false, true}) {
    // With a limit of 1100 descriptors the server's ceiling is 550: the oldest idle connections close.
    RunningServer& server = Start(lowLimit ? std::vector<std::string>{"/usr/bin/prlimit", "--nofile=1100:1100", "--"}
                                           : std::vector<std::string>{});
    const std::size_t count = lowLimit ? 1000 : wanted;
    std::vector<std::unique_ptr<RawClient>> idle;
    // A client that cannot be opened ends the loop, and the round goes on with those it has; the
    // count is checked below for the raised limit only.
    try {
      while (idle.size() < count) idle.push_back(std::make_unique<RawClient>(server.Port(), 100));
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(1s);
    const auto start = Clock::now();
    const bool alive = server.Alive();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // prlimit replaces itself with the server by exec, so this pid is the server's own in both
    // rounds.
    const std::size_t held = OpenDescriptors(server.Child().Pid());
    std::printf("descriptor limit %s: %zu idle connections opened, server holds %zu descriptors and %ld KiB resident, "
                "fresh /isalive in %lld ms\n",
                lowLimit ? "1100" : "raised", idle.size(), held, StatusKiB(server.Child().Pid(), "VmRSS"),
                static_cast<long long>(took.count()));
    EXPECT_TRUE(alive) << server.Child().OutputSoFar().substr(0, 2000);
    EXPECT_LT(took, 2s);
    if (lowLimit) {
      EXPECT_LT(held, 1100u);
      // Clients are added in order, so the front one has been idle longest; reaching the end of
      // its stream shows that the server closed it.
      EXPECT_TRUE(idle.front()->ReadToEnd());  // the oldest made room
    } else {
      EXPECT_GE(idle.size(), wanted);
    }
    idle.clear();
    EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
    server_.reset();
  }
}

// A thousand connections that stop in the middle of their head, under a descriptor limit of 1100
// (a ceiling of 550 connections, half of them for streams and requests still arriving): those
// beyond their share are answered 503 or closed, a short request gets an answer meanwhile, and
// the server serves as before once they are gone.
TEST_F(HostileClientTest, HalfSentHeadsNeverStopTheServer) {
  RaiseOwnDescriptorLimit();
  RunningServer& server = Start({"/usr/bin/prlimit", "--nofile=1100:1100", "--"});
  // Gives the raw answer instead of a yes or no, because right after the flood a 503 is as
  // acceptable as a 200.
  const auto isAlive = [&server] {
    RawClient c(server.Port(), 10000);
    c.Send("GET /isalive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    c.ReadToEnd();
    return c.Received();
  };
  std::vector<std::unique_ptr<RawClient>> halfSent;
  for (int i = 0; i < 1000; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(server.Port()));
    // Stops inside a header value without a line end, so the head can never be complete.
    halfSent.back()->Send("GET /api/v1/version HTTP/1.1\r\nHost: x\r\nX: ");
  }
  const std::string first = isAlive();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200") || first.starts_with("HTTP/1.1 503")) << first;
  // The heads answered 503 go within seconds; those held stay: short requests are served beside them.
  const auto start = Clock::now();
  while (!isAlive().starts_with("HTTP/1.1 200") && Clock::now() - start < 20s) std::this_thread::sleep_for(100ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("1000 half-sent heads: the first /isalive answered \"%s\", one served after %lld ms\n",
              first.substr(0, first.find('\r')).c_str(), static_cast<long long>(took.count()));
  // If no 200 ever comes, the loop ends by the clock with at least 20 s elapsed, and this is the
  // line that fails.
  EXPECT_LT(took, 20s);
  halfSent.clear();
  EXPECT_TRUE(server.Alive()) << server.Child().OutputSoFar().substr(0, 2000);
  EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
}

TEST_F(HostileClientTest, StopIsPromptWithHalfSentRequests) {
  RunningServer& server = Start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const char* part : {"GET /isalive HTTP/1.1\r\nHo", "POST /wh/x HTTP/1.1\r\nHost: x\r\nContent-Len", "G"}) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    clients.back()->Send(part);
  }
  // Lets the server accept the connections and read the fragments, so that the stop meets requests
  // in progress.
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(Clock::now() - start, 5s);
  for (auto& c : clients) EXPECT_TRUE(c->ReadToEnd());
}

TEST_F(HostileClientTest, DatabaseFilesArePrivateAndAReadableFolderIsReported) {
  const fs::path conf = fs::path(dir_.Path()) / "conf";
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  {
    RunningServer& server = Start();
    EXPECT_EQ(mode(conf), fs::perms::owner_all);
    // SQLite keeps the -wal and -shm files beside a database in WAL mode while it is open, so they
    // are checked before the stop.
    for (const char* name : {"db.sqlite", "db.sqlite-wal", "db.sqlite-shm"}) {
      ASSERT_TRUE(fs::exists(conf / name)) << name;
      EXPECT_EQ(mode(conf / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    const ProcessResult r = server.Child().Stop(SIGTERM);
    EXPECT_EQ(r.out.find("Config folder can be read by other users"), std::string::npos);
  }
  // An installation from before: a readable folder and database.
  fs::permissions(conf, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::permissions(conf / "db.sqlite", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
  // Starts on the folder left by the first server, now with a database of mode 0644, which has to
  // be back at 0600 once the server is up.
  RunningServer& server = Start();
  for (const char* name : {"db.sqlite", "db.sqlite-wal", "db.sqlite-shm"})
    EXPECT_EQ(mode(conf / name), fs::perms::owner_read | fs::perms::owner_write) << name;
  const ProcessResult r = server.Child().Stop(SIGTERM);
  // The folder's mode is reported in the log: 0700 for the owner plus 050 and 05 for group and
  // others gives 0755.
  EXPECT_NE(r.out.find("WRN Config folder can be read by other users folder=conf mode=0755"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quarvel::test
