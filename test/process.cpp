/*
 * Starts programs as child processes and collects their exit code and output, either in one
 * blocking call or through an object that can be polled, signalled and waited for. Output goes to
 * files in a private temporary folder, so a child never blocks on a full pipe and its output can
 * be read while it runs. A child can be reaped only once, so ChildProcess remembers that it was
 * and keeps the exit code for later calls.
 */
#include "test/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace quarvel::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::string>& extraEnv, const std::string& outFile, const std::string& errFile) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // These pointers lead into argStore, which must not change until the fork.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An extra entry replaces an inherited one of the same name.
  const auto named = [&](std::string_view entry) {
    // The equals sign is part of the comparison: "PATH=" replaces an inherited PATH but leaves
    // PATHEXT alone.
    const std::size_t equals = entry.find('=');
    return equals != std::string_view::npos && std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& e) {
             return e.starts_with(entry.substr(0, equals + 1));
           });
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e)
    if (!named(*e)) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything that allocates is done before this point: in a child forked from a process with
  // threads, another thread may have held the allocator's lock.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // A blocked signal stays blocked across exec, so the mask is cleared for SIGTERM to reach the
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  return pid;
}

int WaitFor(int pid) {
  int status = 0;
  // Tries again when a signal interrupts the wait. The pid must be a child not yet reaped.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string NewTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

std::string QuarvelBinary() {
  const char* bin = std::getenv("QUARVEL_BIN");
  return bin != nullptr ? bin : "quarvel";
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env) {
  TempDir io;
  const std::string outFile = io.Path() + "/out", errFile = io.Path() + "/err";
  const int pid = Spawn(program, args, cwd, env, outFile, errFile);
  ProcessResult r;
  r.exitCode = WaitFor(pid);
  r.out = ReadAll(outFile);
  r.err = ReadAll(errFile);
  return r;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                           const std::vector<std::string>& env) {
  const std::string dir = NewTempDir();
  outFile_ = dir + "/out";
  errFile_ = dir + "/err";
  pid_ = Spawn(program, args, cwd, env, outFile_, errFile_);
}

ChildProcess::~ChildProcess() {
  if (!done_) Stop(SIGKILL);
  std::filesystem::remove_all(std::filesystem::path(outFile_).parent_path());
}

ProcessResult ChildProcess::Stop(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (!done_) ::kill(pid_, signal);
  return Wait();
}

ProcessResult ChildProcess::Wait() {
  ProcessResult r;
  if (!done_) {
    exitCode_ = WaitFor(pid_);
    done_ = true;
  }
  r.exitCode = exitCode_;
  r.out = ReadAll(outFile_);
  r.err = ReadAll(errFile_);
  return r;
}

std::string ChildProcess::OutputSoFar() const { return ReadAll(outFile_); }

bool ChildProcess::Running() {
  if (done_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Getting the pid back reaps it, so the exit code has to
  // be kept here for Wait.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  done_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

TempDir::TempDir() : path_(NewTempDir()) {}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed deletion there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quarvel::test
