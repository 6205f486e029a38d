/*
 * Starts a program as the leader of a new process group and follows it from one poll loop on the
 * calling thread. The loop waits on the two output pipes, a descriptor for the leader's exit, and
 * an eventfd that the context's callback writes to when the context ends. That event starts the
 * shutdown: SIGTERM to the group, then SIGKILL, then giving up, each timed from killedAt. After
 * the loop the pipes are drained and the leader is reaped, in that order, and its status is turned
 * into the ProcessEnd. GroupGuard covers exceptions between the start and the reaping.
 */
#include "internal/tool/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/line_splitter.h"

namespace quarvel::tool {
namespace {

using Clock = Context::Clock;
constexpr std::string_view kServerVariablePrefix = "QUARVEL_";
// How often the group is looked for, once it was killed and its leader is gone.
constexpr auto kGroupCheckInterval = std::chrono::milliseconds(10);

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so the descriptor is closed
// once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void ThrowSystemError(const std::string& what, int error) {
  throw Error(what + ": " + std::strerror(error));
}

// One output stream of the process: its pipe and the lines cut from it.
struct Reader {
  // Keeps a reference to output, which must outlive the reader.
  Reader(char stream, const OutputLine& output)
      : lines([stream, &output](std::string_view line) { output(stream, line); }) {}

  // Reads what the pipe holds; false once it has ended (closed, or a read error).
  bool ReadSome() {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n > 0) {
        lines.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // One read per call: poll reports the pipe again if more is left, so a busy stream cannot
        // keep the loop from the other stream or the kill deadlines.
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      // The pipe is empty but not ended. fd stays open, and that is how the caller tells this
      // false from the end of the stream.
      if (n < 0 && errno == EAGAIN) return false;
      if (n < 0) error = std::string("read: ") + std::strerror(errno);
      Close();
      return false;
    }
  }

  void Close() {
    // Hands on a last line that has no line feed, before the stream counts as closed.
    lines.Finish();
    fd.Reset();
  }

  Fd fd;  // the read end; closed at the end of the stream
  LineSplitter lines;
  std::string error;
};

// The result points into texts, which must stay alive and unchanged while it is used. The closing
// null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  for (const auto& [name, value] : extra) {
    // An '=' in the name would move the point where name and value are split, and a NUL would cut
    // the entry short.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos)
      throw Error("Invalid environment variable \"" + name + "\"");
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Inherited names that extra sets are skipped so that each of them appears once, with the new
    // value. The prefix test applies to inherited variables; extra may still set such a name.
    if (name.starts_with(kServerVariablePrefix) || extra.contains(name)) continue;
    env.emplace_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// True while a process of the group is alive; zombies count as gone.
bool GroupAlive(pid_t group) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return ::kill(-group, 0) == 0;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const Fd stat(::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.Open()) continue;
    char text[512];
    const ssize_t n = ::read(stat.Get(), text, sizeof text - 1);
    if (n <= 0) continue;
    text[n] = '\0';
    // For "42 (a) b) S 1 42" the last ')' leaves " S 1 42": state S, parent 1, group 42.
    const char* afterName = std::strrchr(text, ')');  // the name may hold anything, ')' included
    char state = 0;
    int parent = 0;
    int processGroup = 0;
    if (afterName != nullptr && std::sscanf(afterName + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z' && state != 'X')
      return true;
  }
  return false;
}

// Starts the process in a new group; gives its pid.
pid_t Spawn(const Command& command, int out, int err, int devNull) {
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = ChildEnvironment(command.env);
  const std::vector<char*> argv = Pointers(args);
  const std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  if (posix_spawn_file_actions_init(&actions) != 0) throw Error("Unable to start \"" + command.program + "\"");
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw Error("Unable to start \"" + command.program + "\"");
  }
  // The copies made by dup2 lack close-on-exec, so descriptors 0 to 2 survive the exec. The
  // actions run in the order added: closing from 3 upwards must follow the copies, as it closes
  // their sources too.
  int rc = posix_spawn_file_actions_adddup2(&actions, devNull, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !command.dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid) elsewhere
  // reaches the whole group.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  // A blocked or ignored signal would be inherited through exec, and SIGTERM might then have no
  // effect on the program.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &noSignals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &allSignals);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) ThrowSystemError("Unable to start \"" + command.program + "\"", rc);
  return pid;
}

// Until released, kills the group and reaps the leader: no process outlives an error.
struct GroupGuard {
  pid_t pid;
  bool armed = true;
  ~GroupGuard() {
    if (!armed) return;
    ::kill(-pid, SIGKILL);
    // The leader has just been sent SIGKILL, so this blocking wait ends; it also removes the
    // zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// Expects the status of a process that has ended. Status 3 << 8 gives exit code 3 and "exit status
// 3"; a plain 15 gives "signal: terminated" and leaves exitCode at -1.
void Describe(int status, ProcessEnd& end) {
  if (WIFEXITED(status)) {
    end.exitCode = WEXITSTATUS(status);
    if (end.exitCode != 0) end.error = "exit status " + std::to_string(end.exitCode);
    return;
  }
  end.signal = WTERMSIG(status);
  // Null for a signal without a description; its number is used instead.
  const char* description = sigdescr_np(end.signal);
  std::string text = description != nullptr ? description : std::to_string(end.signal);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  end.error = "signal: " + text;
}

}  // namespace

ProcessEnd RunCommand(const Context& ctx, const Command& command, const OutputLine& output) {
  if (command.program.empty()) throw Error("Unable to start a process: no program");
  if (ctx.Done()) throw Error("Unable to start \"" + command.program + "\": the run has ended");

  const Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull.Open()) ThrowSystemError("open /dev/null", errno);
  Reader readers[2] = {Reader('O', output), Reader('E', output)};
  Fd writeEnds[2];
  // Without output no pipe is made, so both readers count as closed from the start and the run
  // waits for the exit alone.
  for (int i = 0; output && i < 2; ++i) {
    int fds[2];
    // Close-on-exec keeps a process started by another thread from inheriting a write end, which
    // would hold the stream open after this process has ended.
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowSystemError("Unable to create a pipe", errno);
    readers[i].fd = Fd(fds[0]);
    writeEnds[i] = Fd(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  // Makes the end of the context something poll can wait for. It is declared before onEnd, so the
  // callback object is destroyed before the descriptor is closed.
  const Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Open()) ThrowSystemError("Unable to create an eventfd", errno);
  const int wakeFd = wake.Get();
  const Context::Callback onEnd(ctx.Token(), [wakeFd] {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  });

  const pid_t pid = Spawn(command, output ? writeEnds[0].Get() : devNull.Get(),
                          output ? writeEnds[1].Get() : devNull.Get(), devNull.Get());
  GroupGuard guard{pid};
  // While the parent holds a write end, the pipe never reports its end and the loop would not
  // finish.
  for (Fd& end : writeEnds) end.Reset();
  const Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // readable once it has exited
  if (!exitFd.Open()) ThrowSystemError("Unable to watch process " + std::to_string(pid), errno);

  ProcessEnd end;
  // The leader stays unreaped (a zombie) until the end, so that its group id cannot be reused.
  bool exited = false;
  std::optional<Clock::time_point> killedAt;
  bool killSent = false;
  for (;;) {
    if (!killedAt && exited && !readers[0].fd.Open() && !readers[1].fd.Open()) break;
    int timeout = -1;
    if (killedAt) {
      if (exited && !GroupAlive(pid)) break;
      const auto now = Clock::now();
      // Gives up even if a member is still alive, for example one stuck in the kernel.
      if (now >= *killedAt + command.waitDelay) break;
      if (!killSent && now >= *killedAt + command.killGrace) {
        ::kill(-pid, SIGKILL);
        killSent = true;
      }
      // Sleeps until the nearest deadline. With a killGrace of 300 ms and a longer waitDelay, 120
      // ms after SIGTERM this is 180 ms away, or 10 ms once the leader has exited, since nothing
      // signals the end of the other members.
      auto next = *killedAt + command.waitDelay;
      if (!killSent) next = std::min(next, *killedAt + command.killGrace);
      if (exited) next = std::min(next, now + kGroupCheckInterval);
      // Rounding down would turn the last fraction of a millisecond into a timeout of 0 and spin.
      // The clamp keeps a passed deadline from becoming negative, which poll takes as no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }

    pollfd fds[4];
    nfds_t count = 0;
    for (const Reader& reader : readers)
      if (reader.fd.Open()) fds[count++] = {reader.fd.Get(), POLLIN, 0};
    if (!exited) fds[count++] = {exitFd.Get(), POLLIN, 0};
    // The eventfd is not read, so it stays readable; polling it again after the kill would return
    // at once each time.
    if (!killedAt) fds[count++] = {wakeFd, POLLIN, 0};
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll", errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == wakeFd) {
        killedAt = Clock::now();
        end.cause = ctx.EndCause();
        ::kill(-pid, SIGTERM);
      } else if (fds[i].fd == exitFd.Get()) {
        siginfo_t info{};
        // WNOWAIT reads the exit but leaves the zombie for waitpid below. With WNOHANG, si_pid
        // stays 0 if nothing has exited yet.
        exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid;
      } else {
        for (Reader& reader : readers)
          if (reader.fd.Get() == fds[i].fd) reader.ReadSome();
      }
    }
  }

  // What the group wrote before it went; a pipe still held by an escaped process is not awaited.
  for (Reader& reader : readers) {
    // At most 16 reads of 64 KiB, 1 MiB for each stream, so an escaped process that keeps writing
    // cannot hold the run here.
    for (int reads = 0; reader.fd.Open() && reads < 16 && reader.ReadSome(); ++reads) {
    }
    if (reader.fd.Open()) {
      reader.error = "still open when the process group had ended";
      reader.Close();
    }
  }
  end.stdoutError = readers[0].error;
  end.stderrError = readers[1].error;
  int status = 0;
  pid_t reaped = 0;
  // After giving up, the leader may still be running; WNOHANG then returns 0 instead of blocking,
  // which leads to the "still running" error.
  do reaped = ::waitpid(pid, &status, exited ? 0 : WNOHANG);
  while (reaped < 0 && errno == EINTR);
  // Once the leader is reaped its pid may be reused, and the guard would signal a stranger.
  guard.armed = false;
  if (reaped == pid) {
    Describe(status, end);
  } else {
    end.error = "the process was still running " + std::to_string(command.waitDelay.count()) +
                " ms after it was asked to stop";
  }
  return end;
}

}  // namespace quarvel::tool
