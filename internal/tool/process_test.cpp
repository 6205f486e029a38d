/*
 * Runs small shell scripts through RunCommand and checks the lines, the exit description, and
 * which processes are left afterwards. Scripts that start background processes print their pids,
 * so the output callback can both record them and cancel the context at a known moment. Upper time
 * limits show that a run ended through the kill and not because a ten-minute sleep was over. Two
 * tests feed LineSplitter directly, to place the cuts at exact bytes.
 */
#include "internal/tool/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "internal/tool/line_splitter.h"
#include "internal/tool/tool.h"
#include "test/scoped_env.h"

namespace quarvel::tool {
namespace {

using test::Alive;
using test::ScopedEnv;

using namespace std::chrono_literals;

Command Shell(const std::string& script) {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return command;
}

// The lines of each stream, 'O' and 'E'.
struct Output {
  std::map<char, std::vector<std::string>> lines;
  // The callback holds this, so the Output must outlive the run.
  OutputLine Callback() {
    return [this](char stream, std::string_view line) { lines[stream].emplace_back(line); };
  }
};



TEST(RunCommand, ExitStatusAndBothStreams) {
  Output output;
  const ProcessEnd end =
      RunCommand(Context(), Shell("echo hi; echo err >&2; printf 'a\\r\\nno newline'; exit 3"), output.Callback());
  // The carriage return after "a" is dropped, and the last line arrives although no line feed ends
  // it.
  EXPECT_EQ(output.lines['O'], (std::vector<std::string>{"hi", "a", "no newline"}));
  EXPECT_EQ(output.lines['E'], std::vector<std::string>{"err"});
  EXPECT_EQ(end.exitCode, 3);
  EXPECT_EQ(end.error, "exit status 3");
  EXPECT_EQ(end.cause, std::nullopt);
  EXPECT_EQ(end.stdoutError, "");

  const ProcessEnd quiet = RunCommand(Context(), Shell("echo dropped"), nullptr);  // output to /dev/null
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.error, "");

  Command missing;
  missing.program = "/nonexistent/program";
  try {
    RunCommand(Context(), missing, output.Callback());
    ADD_FAILURE() << "started a missing program";
  } catch (const std::exception& e) {
    // The failed exec comes back as the result of posix_spawnp, so a missing program is an
    // exception and not an exit status such as 127.
    EXPECT_STREQ(e.what(), "Unable to start \"/nonexistent/program\": No such file or directory");
  }
  const Context ended = Context::WithCancel(Context());
  ended.Cancel();
  EXPECT_THROW(RunCommand(ended, Shell("true"), output.Callback()), std::exception);
}

TEST(RunCommand, LongLinesComeInPieces) {
  Output output;
  RunCommand(Context(), Shell("head -c 204800 /dev/zero | tr '\\0' x; echo; echo next"), output.Callback());
  const auto& lines = output.lines['O'];
  // 204800 bytes are 3 * 65536 + 8192, so the long line gives four pieces and "next" is the fifth.
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], std::string(65536, 'x'));
  EXPECT_EQ(lines[3], std::string(8192, 'x'));
  EXPECT_EQ(lines[4], "next");
}

TEST(LineSplitter, CutsBetweenUtf8Characters) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  // One byte short of the limit, so the two-byte character straddles it. The splitter must hold
  // back its first byte, emit the head alone and start the next piece with the whole character.
  const std::string head(LineSplitter::kMaxLineSize - 1, 'a');
  splitter.Feed(head + "\xC3");  // the first byte of "é" fills the piece
  splitter.Feed("\xA9\r\n");
  splitter.Feed("tail");
  splitter.Finish();
  EXPECT_EQ(lines, (std::vector<std::string>{head, "\xC3\xA9", "tail"}));
}

TEST(LineSplitter, TooLongLineEndsTheSplittingWhenAsked) {
  std::vector<std::string> lines;
  int tooLong = 0;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, [&] { ++tooLong; });
  const std::string longest(LineSplitter::kMaxLineSize - 1, 'a');  // with its line feed, the limit
  // The first line passes because the carriage return does not count towards the limit. The second
  // reaches 80000 bytes over two feeds; from there on nothing is emitted, not even "after", and
  // the callback runs once.
  splitter.Feed(longest + "\r\n" + std::string(40000, 'b'));
  splitter.Feed(std::string(40000, 'b') + "\nafter\n");
  splitter.Feed("more");
  splitter.Finish();
  EXPECT_EQ(lines, (std::vector<std::string>{longest}));
  EXPECT_EQ(tooLong, 1);
}

TEST(RunCommand, CancelKillsTheWholeGroup) {
  const Context ctx = Context::WithCancel(Context());
  std::vector<pid_t> sleeps;
  const auto start = Context::Clock::now();
  const ProcessEnd end = RunCommand(ctx, Shell("sleep 600 & echo $!; sleep 600 & echo $!; wait"),
                                    [&](char, std::string_view line) {
                                      sleeps.push_back(std::stoi(std::string(line)));
                                      // Both sleeps are running once the second pid arrives. The
                                      // callback runs inside the poll loop, so the cancellation
                                      // takes effect at a later poll, through the eventfd.
                                      if (sleeps.size() == 2) ctx.Cancel();
                                    });
  EXPECT_LT(Context::Clock::now() - start, 5s);
  EXPECT_EQ(end.cause, Context::Cause::Canceled);
  // This is the end of the shell, the group's leader. The sleeps are checked by pid below.
  EXPECT_EQ(end.error, "signal: terminated");
  ASSERT_EQ(sleeps.size(), 2u);
  for (const pid_t pid : sleeps) EXPECT_FALSE(Alive(pid)) << pid;
}

TEST(RunCommand, DeadlineKillsWhatIgnoresTerm) {
  // A signal ignored by the shell stays ignored in the sleep it starts, so SIGTERM ends neither
  // and the run has to reach SIGKILL.
  Command command = Shell("trap '' TERM; sleep 600 & echo $!; wait; wait");
  command.killGrace = 300ms;
  pid_t sleep = 0;
  const auto start = Context::Clock::now();
  // The deadline leaves the shell ample time to set its trap first, even on a loaded machine:
  // a TERM that arrives before the trap ends the run before the test has started.
  const ProcessEnd end = RunCommand(Context::WithTimeout(Context(), 2s), command,
                                    [&](char, std::string_view line) { sleep = std::stoi(std::string(line)); });
  const auto took = Context::Clock::now() - start;
  // The 2 s deadline plus the 300 ms grace; an earlier end would mean that SIGKILL did not wait
  // for its turn.
  EXPECT_GE(took, 2300ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(end.cause, Context::Cause::DeadlineExceeded);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(end.error, "signal: killed");
  ASSERT_GT(sleep, 0);
  EXPECT_FALSE(Alive(sleep));
}

TEST(RunCommand, ProcessThatLeftTheGroupDoesNotHoldTheRun) {
  const Context ctx = Context::WithCancel(Context());
  pid_t escaped = 0;
  const auto start = Context::Clock::now();
  // setsid moves the inner shell to a session and group of its own, out of reach of the group's
  // signals. exec keeps its pid, so the printed $$ is the pid of the sleep.
  const ProcessEnd end =
      RunCommand(ctx, Shell("setsid sh -c 'echo $$; exec sleep 600' & sleep 600"), [&](char, std::string_view line) {
        escaped = std::stoi(std::string(line));
        ctx.Cancel();
      });
  EXPECT_LT(Context::Clock::now() - start, 5s);  // far below the wait delay
  EXPECT_EQ(end.cause, Context::Cause::Canceled);
  EXPECT_EQ(end.stdoutError, "still open when the process group had ended");
  // The escaped sleep inherited both pipes, so neither stream reaches its end.
  EXPECT_EQ(end.stderrError, end.stdoutError);
  ASSERT_GT(escaped, 0);
  // It was never in the killed group and must have survived; the test ends it itself.
  EXPECT_TRUE(Alive(escaped));
  ::kill(escaped, SIGKILL);
}

TEST(RunCommand, FailingOutputKillsTheProcess) {
  const auto start = Context::Clock::now();
  // exec puts the sleep in the shell's place, so the leader itself would run for ten minutes if
  // the exception did not kill it.
  EXPECT_THROW(RunCommand(Context(), Shell("echo x; exec sleep 600"),
                          [](char, std::string_view) { throw std::runtime_error("log full"); }),
               std::runtime_error);
  EXPECT_LT(Context::Clock::now() - start, 5s);
}

TEST(RunCommand, EnvironmentIsTheServersWithoutItsSecrets) {
  const ScopedEnv password("QUARVEL_ADMIN_PASSWORD", "brisket-secret");
  const ScopedEnv server("QVP_NAME", "from the server");
  // ${NAME-unset} prints "unset" when the variable is absent, not when it is empty. The grep count
  // shows that the command's value replaces the server's and does not add a second entry.
  Command command = Shell("echo ${QUARVEL_ADMIN_PASSWORD-unset}; env | grep -c '^QVP_NAME='; echo $QVP_NAME; "
                          "echo $QPC_DEMO; echo $HOME");
  command.env = {{"QVP_NAME", "x  y"}, {"QPC_DEMO", "d"}};
  Output output;
  RunCommand(Context(), command, output.Callback());
  // "x  y" comes back with one blank because the script leaves $QVP_NAME unquoted and the shell
  // splits it into words.
  EXPECT_EQ(output.lines['O'],
            (std::vector<std::string>{"unset", "1", "x y", "d", std::getenv("HOME") ? std::getenv("HOME") : ""}));

  command.env = {{"BAD=NAME", "x"}};
  EXPECT_THROW(RunCommand(Context(), command, output.Callback()), std::exception);
}

TEST(RunCommand, PowerShellGetsTheEncodedCommandLine) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quarvel-pwsh-" + CreateUlid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream fake(dir / "pwsh");
    fake << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n";
  }
  std::filesystem::permissions(dir / "pwsh", std::filesystem::perms::owner_all);
  // The directory comes first in PATH, so the script is found before an installed pwsh.
  const ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
  Output output;
  const ProcessEnd end =
      RunCommand(Context(), CommandContext(DefaultLogger(), true, "Write-Host é\U0001F600", "", {}), output.Callback());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(end.error, "");
  const auto& args = output.lines['O'];
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[7], "-EncodedCommand");
  std::string want;
  for (const char c : std::string("Write-Host ")) want += {c, '\0'};
  // UTF-16 with the low byte first: U+1F600 minus 0x10000 is 0xF600, which splits into D83D and
  // DE00, stored as 3D D8 00 DE. The length 6 is given because the text contains zero bytes.
  want += std::string("\xE9\x00\x3D\xD8\x00\xDE", 6);  // é, then U+1F600 as a surrogate pair
  EXPECT_EQ(Base64Decode(args[8]), want);
}

}  // namespace
}  // namespace quarvel::tool
