#include "internal/logline/logline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace quarvel::logline {
namespace {

struct StringWriter : Writer {
  void Write(std::string_view bytes) override { calls.emplace_back(bytes); }
  std::vector<std::string> calls;
};

const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})");

// The kind and the text of one line ending with its line feed; nullopt when the format is wrong.
// (No regex over the whole line: lines can be long.)
std::optional<std::pair<std::string, std::string>> Parse(const std::string& line) {
  if (line.size() < 30 || line[1] != ' ' || line[28] != ' ' || line.back() != '\n') return std::nullopt;
  if (!std::regex_match(line.substr(2, 26), kTime)) return std::nullopt;
  return std::pair{line.substr(0, 1), line.substr(29, line.size() - 30)};
}

std::string TextOf(const std::string& line, std::string_view kind) {
  const auto parsed = Parse(line);
  EXPECT_TRUE(parsed) << line;
  if (!parsed) return {};
  EXPECT_EQ(parsed->first, kind);
  return parsed->second;
}

TEST(LogLineTest, TimeIsLocalToTheMicrosecondWithTrailingZeros) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::nanoseconds(120'999);
  EXPECT_EQ(FormatLogTime(t), "2024-03-07T09:05:03.000120");
}

TEST(LogLineTest, OneWritePerLineAndOnlyOneTrailingLineFeedDropped) {
  StringWriter w;
  AddLogLine(kOutput, "abc\n", w);
  AddLogLine(kError, "x\r\n\n", w);
  AddLogLine(kOutput, "", w);
  AddLogLines(kEngine, "a\nb\n", w);
  AddLogLines(kEngine, "", w);
  ASSERT_EQ(w.calls.size(), 6u);
  EXPECT_EQ(TextOf(w.calls[0], "O"), "abc");
  EXPECT_EQ(w.calls[1].substr(29), "x\r\n\n");  // the inner line feed stays inside the one line
  EXPECT_EQ(TextOf(w.calls[2], "O"), "");
  EXPECT_EQ(w.calls[2].size(), 30u);  // "O", blank, 26-character time, blank, line feed
  EXPECT_EQ(TextOf(w.calls[3], "C"), "a");
  EXPECT_EQ(TextOf(w.calls[4], "C"), "b");
  EXPECT_EQ(TextOf(w.calls[5], "C"), "");
}

TEST(LogLineTest, ATextTooLongForOneLineBecomesSeveralCutBetweenCharacters) {
  StringWriter w;
  // 2-byte characters placed so that the first cut falls inside one.
  std::string utf8 = std::string(kMaxLineSize - 31, 'a');
  for (int i = 0; i < 5000; ++i) utf8 += "\xC3\xA9";
  AddLogLine(kOutput, utf8, w);
  ASSERT_EQ(w.calls.size(), 2u);
  std::string joined;
  for (const auto& line : w.calls) {
    EXPECT_LE(line.size(), kMaxLineSize);
    joined += TextOf(line, "O");
  }
  EXPECT_EQ(joined, utf8);
  EXPECT_EQ(TextOf(w.calls[0], "O").size(), kMaxLineSize - 31);  // the character at the cut moves on
}

TEST(LogLineTest, ConcurrentWritersNeverMixInsideALineAndTheEndMarkerCloses) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarvel-logline-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "node.log").string();
  { std::ofstream(path) << "left over from an earlier run\n"; }
  auto file = LogFile::Create(path);

  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lines of very different lengths, some far beyond a pipe buffer.
        const std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string((i % 7) * 1500, 'a' + t);
        AddLogLine(t % 2 == 0 ? kOutput : kError, text, *file);
      }
    });
  }
  for (auto& th : threads) th.join();
  file->End();
  file->Write("after the end\n");

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);  // never more than 0640, whatever the umask

  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string content = all.str();
  ASSERT_GE(content.size(), 2u);
  EXPECT_EQ(content.substr(content.size() - 2), "\n\n");  // the last line, then the end marker

  std::map<int, int> nextOfThread;
  std::istringstream lines(content.substr(0, content.size() - 1));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const auto parsed = Parse(line + "\n");
    ASSERT_TRUE(parsed) << line.substr(0, 80);
    const std::string& text = parsed->second;
    const int t = std::stoi(text.substr(0, text.find(':')));
    const auto rest = text.substr(text.find(':') + 1);
    const int i = std::stoi(rest.substr(0, rest.find(':')));
    EXPECT_EQ(parsed->first, t % 2 == 0 ? "O" : "E");
    EXPECT_EQ(i, nextOfThread[t]++);  // each writer's lines in its own order
    EXPECT_EQ(rest.substr(rest.find(':') + 1), std::string((i % 7) * 1500, 'a' + t));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  std::filesystem::remove_all(dir);
}

// The file system refuses to grow the file (here the file size limit, as a full disk would): the
// line that did not fit is cut off whole, the lines after it are dropped, and End says why.
TEST(LogLineTest, AFailedWriteLeavesOnlyWholeLinesAndEndTellsWhy) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarvel-logline-full-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "output.log").string();
  auto file = LogFile::Create(path);
  const std::string text(250, 'x');  // 283 bytes a line: the fourth crosses the limit
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 3; ++i) AddLogLine(kOutput, text, *file);
  const std::uintmax_t whole = std::filesystem::file_size(path);
  AddLogLine(kOutput, text, *file);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, savedSignal);
  AddLogLine(kOutput, "after the room came back", *file);  // no gap: dropped too
  const std::optional<std::string> failure = file->End();

  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, std::generic_category().message(EFBIG));
  EXPECT_EQ(std::filesystem::file_size(path), whole);
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(Parse(line + "\n")) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  std::filesystem::remove_all(dir);
}

TEST(LogLineTest, AFileThatCannotBeOpenedThrows) {
  EXPECT_THROW(LogFile::Create("/nonexistent-folder/x.log"), std::exception);
}

}  // namespace
}  // namespace quarvel::logline
