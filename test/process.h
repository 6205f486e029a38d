#pragma once
// Runs the program under test as a child process and collects what it printed.
#include <string>
#include <vector>

namespace quarvel::test {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The path of the quarvel binary (from the QUARVEL_BIN environment variable).
std::string QuarvelBinary();

// Runs program with args in the working folder, extra environment entries "K=V" added (each in place
// of an inherited one of the same name), and waits.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env = {});

// A started child that keeps running until Stop (or the destructor) sends it a signal.
class ChildProcess {
 public:
  // env: extra environment entries "K=V", as for RunProcess.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Sends the signal and waits; gives the collected output.
  ProcessResult Stop(int signal);
  // Waits for the child to end on its own.
  ProcessResult Wait();
  // Output written so far to standard output.
  std::string OutputSoFar() const;
  // True while the child has not ended.
  bool Running();
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::string outFile_;
  std::string errFile_;
  bool done_ = false;
  int exitCode_ = -1;
};

// A fresh empty temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quarvel::test
