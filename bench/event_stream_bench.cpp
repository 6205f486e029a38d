// Event streams held by one server process: N clients (default 10,000) follow
// "/api/v1/executionEvents/stream" on loopback, one of them never reads. A user may hold only
// apisrvV1::kMaxStreamsPerUser streams: the clients are shared out among that many administrators. Runs are started over
// the API (POST "/executions", a task whose executor ends at once); for each run the time from
// the call to its first event at every reading client is measured. Reports p50, p99 and max of
// those times, whether the non-reader held anyone back, and the server's resident memory per
// open stream. Budget: p99 at most 100 ms.
// The clients live in a child process, so that each side has its own descriptor limit, and read
// on several threads. Every reader must receive every event while the non-reader reads nothing.
// Usage: event_stream_bench [clients] [runs]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"
#include "internal/http/router.h"
#include "internal/http/server.h"
#include "internal/service/execution.h"
#include "internal/service/project_cache.h"
#include "internal/service/token.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/config/server_config.h"
#include "internal/srv/store_settings.h"
#include "internal/store/project.h"
#include "internal/store/user.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr const char* kTaskId = bench::kBenchTaskId;
constexpr std::string_view kNeedle = "updateExecutionStatus";

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// User and system time of this process.
long CpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int Connect(int port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// A whole HTTP exchange on a fresh connection; gives the answer.
std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port, 0);
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) std::exit(1);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find("\r\n\r\n") != std::string::npos && answer.find("}\n") != std::string::npos) break;
  }
  ::close(fd);
  return answer;
}

struct Reader {
  int fd = -1;
  std::size_t matched = 0;  // of kNeedle, across reads
  int events = 0;
  std::size_t bytes = 0;
};

// The client side reads on several threads, each with its own epoll and share of the readers, so
// that it is not what holds the figures back.
constexpr std::size_t kReaderThreads = 4;

// What the client side shares with its reader threads.
struct Progress {
  std::atomic<int> run{-1};
  std::atomic<std::int64_t> runStart{0};
  std::atomic<std::size_t> reached{0};  // readers that have the current run's first event
  std::atomic<bool> stop{false};
};

// Reads everything that comes to readers [begin, end); each client's latency is taken at its
// first event of a run.
void ReadStreams(std::vector<Reader>& readers, std::size_t begin, std::size_t end, Progress& progress,
                 std::vector<double>& latencies) {
  const int epoll = ::epoll_create1(0);
  for (std::size_t i = begin; i < end; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, readers[i].fd, &ev);
  }
  std::vector<epoll_event> ready(1024);
  char buf[16384];
  while (!progress.stop) {
    const int n = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 100);
    const auto now = Clock::now();
    for (int k = 0; k < n; ++k) {
      Reader& r = readers[ready[static_cast<std::size_t>(k)].data.u64];
      // One read each: what is left makes the descriptor ready again.
      const ssize_t got = ::recv(r.fd, buf, sizeof buf, 0);
      if (got > 0) r.bytes += static_cast<std::size_t>(got);
      for (ssize_t j = 0; j < got; ++j) {
        if (buf[j] == kNeedle[r.matched]) {
          if (++r.matched < kNeedle.size()) continue;
          r.matched = 0;
          // Three events per run: its first is PENDING.
          const int seen = r.events++;
          if (seen % 3 == 0 && seen / 3 + 1 == progress.run) {
            latencies.push_back(Millis(now.time_since_epoch() - Clock::duration(progress.runStart.load())));
            ++progress.reached;
          }
        } else {
          r.matched = buf[j] == kNeedle[0] ? 1 : 0;
        }
      }
    }
  }
  ::close(epoll);
}

// Bytes that have reached a socket and wait to be read, left unread.
std::size_t Waiting(int fd) {
  std::string buf(1 << 20, '\0');
  const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The client side: opens the streams, starts the runs, measures.
int RunClients(int toServer, int fromServer, int clients, int runs) {
  RaiseDescriptorLimit();
  // "port token token ...", a token for each kMaxStreamsPerUser clients.
  std::istringstream hello(ReadLine(fromServer));
  int port = 0;
  hello >> port;
  std::vector<std::string> tokens;
  for (std::string t; hello >> t;) tokens.push_back(t);
  const std::string& token = tokens.front();
  const auto request = [&tokens](std::size_t client) {
    return "GET /api/v1/executionEvents/stream?bearer=" + tokens[client / apisrvV1::kMaxStreamsPerUser] +
           " HTTP/1.1\r\nHost: bench\r\n\r\n";
  };
  WriteLine(toServer, "rss");
  const long rssBefore = std::atol(ReadLine(fromServer).c_str());

  const int stalled = Connect(port, 4096);  // never read
  if (::send(stalled, request(0).data(), request(0).size(), 0) < 0) return 1;
  std::vector<Reader> readers(static_cast<std::size_t>(clients - 1));
  const auto openStart = Clock::now();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    Reader& r = readers[i];
    r.fd = Connect(port, 0);
    const std::string text = request(i + 1);
    if (::send(r.fd, text.data(), text.size(), 0) < 0) return 1;
    ::fcntl(r.fd, F_SETFL, O_NONBLOCK);
  }

  Progress progress;
  std::vector<std::vector<double>> latencies(kReaderThreads);
  std::vector<std::thread> loops;
  for (std::size_t t = 0; t < kReaderThreads; ++t) {
    latencies[t].reserve(readers.size() * static_cast<std::size_t>(runs) / kReaderThreads + 1);
    loops.emplace_back(ReadStreams, std::ref(readers), readers.size() * t / kReaderThreads,
                       readers.size() * (t + 1) / kReaderThreads, std::ref(progress), std::ref(latencies[t]));
  }

  // Every stream is open once the server holds them all: wait until a first run reaches everyone.
  const std::string create = "POST /api/v1/executions HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(std::strlen(kTaskId) + 13) + "\r\n\r\n{\"taskId\":\"" + kTaskId + "\"}";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  WriteLine(toServer, "rss");
  const long rssOpen = std::atol(ReadLine(fromServer).c_str());
  const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();

  int complete = 0;
  long cpuStart = 0;
  for (int i = 0; i <= runs; ++i) {  // run 0 only warms up and proves every stream open
    if (i == 1) {
      WriteLine(toServer, "cpu");
      cpuStart = std::atol(ReadLine(fromServer).c_str());
    }
    progress.reached = 0;
    progress.runStart = Clock::now().time_since_epoch().count();
    progress.run = i + 1;
    const std::string answer = Exchange(port, create);
    if (answer.find(" 201 ") == std::string::npos) {
      std::fprintf(stderr, "create failed: %s\n", answer.c_str());
      std::_Exit(1);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(i == 0 ? 120 : 10);
    while (progress.reached < readers.size() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (progress.reached == readers.size() && i > 0) ++complete;
    if (i == 0)
      for (auto& l : latencies) l.clear();  // every reader has its first event: no thread adds meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let the run's other events pass
  }
  WriteLine(toServer, "cpu");
  const double cpuPerRun = static_cast<double>(std::atol(ReadLine(fromServer).c_str()) - cpuStart) / 1000.0 / runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  progress.stop = true;
  for (auto& loop : loops) loop.join();

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  const int events = 3 * (runs + 1);
  const auto everything = std::count_if(readers.begin(), readers.end(), [events](const Reader& r) { return r.events == events; });
  const double p99 = Percentile(all, 0.99);
  std::printf("event streams: %d clients (1 never reads), %d runs, all readers reached in %d/%d runs\n", clients, runs,
              complete, runs);
  std::printf("  streams opened in %.1f s; status change to every reader: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              openSeconds, Percentile(all, 0.5), p99, Percentile(all, 1.0));
  std::printf("  p99 / budget (100 ms) = %.2f; server CPU time per run (3 events to every stream): %.1f ms\n",
              p99 / 100.0, cpuPerRun);
  std::printf("  readers that received all %d events: %ld/%zu; the non-reader's unread socket holds %zu of the %zu bytes "
              "a reader received\n",
              events, static_cast<long>(everything), readers.size(), Waiting(stalled), readers[0].bytes);
  std::printf("  server resident memory: %.1f MiB idle, %.1f MiB with the streams open: %.1f KiB per stream\n",
              rssBefore / 1024.0, rssOpen / 1024.0, static_cast<double>(rssOpen - rssBefore) / clients);
  ::close(stalled);
  for (Reader& r : readers) ::close(r.fd);
  WriteLine(toServer, "done");
  return p99 <= 100.0 && complete == runs && everything == static_cast<long>(readers.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    const int code = RunClients(up[1], down[0], clients, runs);
    std::fflush(stdout);
    ::_exit(code);
  }
  ::close(up[1]);
  ::close(down[0]);
  RaiseDescriptorLimit();
  ::setenv("QUARVEL_RELEASE_URL", "http://127.0.0.1:9/download/version", 0);  // never the outside world

  const std::string dir = (std::filesystem::temp_directory_path() / ("event_stream_bench_" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(dir);
  int exitCode = 1;
  {
    config::ServerConfig config = config::NewServerConfig(dir, false);
    std::filesystem::create_directories(config.GetLogsFolder());
    auto store = store::Store::Open(srv::StoreSettingsOf(config));
    auto service = service::Service::New(config, *store);
    service->Start();
    service->executors.httpRequest = [](service::Service&, const tool::Context&, service::ActiveExecution&,
                                        const tool::Logger&) { return service::ExecutorResult{model::ExecutionStatus::Done, ""}; };
    bench::AddWorkspace(*store);
    service::PutProjectCache(*service, store::ReadProjectEntity(*store, tool::Context::Background(), nullptr, "bench"));
    std::string tokens;
    for (std::size_t i = 0; i * apisrvV1::kMaxStreamsPerUser < static_cast<std::size_t>(clients); ++i) {
      entity::UserEntity user;
      user.UserId = "bench" + std::to_string(i);
      user.AuthProviderId = "internal";
      user.EnabledFg = user.AdminFg = true;
      user.FullName = user.UserId;
      store::CreateUserEntity(*store, nullptr, user);
      tokens += " " + service::CreateToken(*service, user.UserId);
    }

    http::Router router;
    const auto api = apisrvV1::ApiServer::New(config, *service, router.Prefix("/api/v1"));
    http::ServerOptions options;
    options.address = "127.0.0.1";
    // Streams hold at most half of the connections: room for every client's stream and the runs'
    // requests, whatever share of the descriptor limit the server would take by itself.
    options.maxConnections = 2 * static_cast<std::size_t>(clients) + 64;
    http::Server server(options, [&router](http::Request& r, http::ResponseWriter& w) { router.Serve(r, w); });
    server.Start();

    WriteLine(down[1], std::to_string(server.Port()) + tokens);
    for (std::string line; (line = ReadLine(up[0])) == "rss" || line == "cpu";)
      WriteLine(down[1], std::to_string(line == "rss" ? ResidentKiB() : CpuMicros()));
    int status = 0;
    ::waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    server.Shutdown(std::chrono::seconds(5));
    service->Close();
  }
  std::filesystem::remove_all(dir);
  return exitCode;
}
