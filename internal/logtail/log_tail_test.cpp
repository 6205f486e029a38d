#include "internal/logtail/log_tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "internal/logline/logline.h"

namespace quarvel::logtail {
namespace {

using Duration = std::chrono::steady_clock::duration;

// A stream whose timer runs only when the test says so, and whose client holds what the test sets.
class ManualStream final : public http::Stream {
 public:
  bool Push(std::string_view data) override {
    if (closed) return false;
    sent += data;
    return true;
  }
  void Close() override { closed = true; }
  bool Closed() const override { return closed; }
  std::size_t QueuedBytes() const override { return queued; }
  void OnClose(std::function<void()>) override {}
  void After(Duration delay, std::function<void()> work) override {
    armed = delay;
    next = std::move(work);
  }

  // What was pushed since the last call.
  std::string Take() { return std::exchange(sent, {}); }
  // Runs the armed turn and gives what it pushed.
  std::string Turn() {
    auto work = std::exchange(next, {});
    if (work) work();
    return Take();
  }

  bool closed = false;
  std::size_t queued = 0;
  std::optional<Duration> armed;
  std::function<void()> next;

 private:
  std::string sent;
};

class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/logtail-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/out.log";
  }
  void TearDown() override {
    stream_->next = {};  // the pending turn holds the tail, which holds the stream
    std::filesystem::remove_all(folder_);
  }

  void Write(const std::string& bytes, bool append = true) const {
    std::ofstream(path_, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
  }
  // Starts the tail on the file as it is; gives what the first turn pushed.
  std::string Start() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    StartLogTail(stream_, path_, fd, tool::DefaultLogger(), "Unable to tail: ");
    return stream_->Take();
  }

  std::string folder_, path_;
  std::shared_ptr<ManualStream> stream_ = std::make_shared<ManualStream>();
};

// Whole lines only ("\r\n" ends one too); the line left unfinished goes out once, whole, in the
// turn that sees its end; the empty line that ends a log is a close event; an idle turn keeps the
// stream open; a stream that has ended stops the turns.
TEST_F(LogTailTest, SendsWholeLinesAndTheEndOfTheLogAsItGrows) {
  Write("O a one\r\nO b tw");
  EXPECT_EQ(Start(), "data: O a one\n\n");
  EXPECT_EQ(stream_->armed, Duration(kPollPeriod));
  EXPECT_EQ(stream_->Turn(), std::string(kKeepAlive));
  Write("o\nO c three\n\n");
  EXPECT_EQ(stream_->Turn(), "data: O b two\ndata: O c three\n\nevent: close\ndata: \n\n");
  EXPECT_EQ(stream_->armed, Duration(kPollPeriod));

  stream_->closed = true;
  Write("O d late\n");
  EXPECT_EQ(stream_->Turn(), "");
  EXPECT_FALSE(stream_->next);
}

// A file that shrinks, or another file at the path (rotated: even a longer one), is sent again
// from its beginning.
TEST_F(LogTailTest, StartsAgainWhenTheFileShrinksOrIsReplaced) {
  Write("O t first\nO t second\n");
  EXPECT_EQ(Start(), "data: O t first\ndata: O t second\n\n");
  Write("O t again\n", false);
  EXPECT_EQ(stream_->Turn(), "data: O t again\n\n");
  const std::string next = path_ + ".next";
  std::ofstream(next) << "O t renamed\nO t over\nO t more\n";
  std::filesystem::rename(next, path_);
  EXPECT_EQ(stream_->Turn(), "data: O t renamed\ndata: O t over\ndata: O t more\n\n");
  EXPECT_EQ(stream_->Turn(), std::string(kKeepAlive));
}

// A log longer than a turn's budget goes out in turns that follow at once while the client keeps
// up, and waits while the client holds a budget's worth; nothing is lost or sent twice.
TEST_F(LogTailTest, ALongLogGoesOutInBudgetsWhileTheClientKeepsUp) {
  std::string log, expected;
  for (int i = 0; log.size() < 3 * kReadBudget; ++i) {
    const std::string line = "O t line " + std::to_string(i) + std::string(100, 'x');
    log += line + "\n";
    expected += "data: " + line + "\n";
  }
  Write(log);
  std::string received = Start();
  EXPECT_LE(received.size(), kReadBudget + kReadBudget / 10);
  EXPECT_EQ(stream_->armed, Duration::zero());
  stream_->queued = kReadBudget;
  EXPECT_EQ(stream_->Turn(), "");
  EXPECT_EQ(stream_->armed, Duration(kBackOff));
  stream_->queued = 0;
  received += stream_->Turn();  // the turn put off reads on
  for (int i = 0; i < 10 && stream_->armed == Duration::zero(); ++i) received += stream_->Turn();
  EXPECT_EQ(stream_->armed, Duration(kPollPeriod));
  // Each turn's message ends with its own empty line.
  std::string joined;
  for (std::size_t at = 0, end; (end = received.find("\n\n", at)) != std::string::npos; at = end + 2)
    joined += received.substr(at, end - at + 1);
  EXPECT_EQ(joined, expected);
}

TEST_F(LogTailTest, AnOverlongLineEndsTheStreamAfterTheLinesBeforeIt) {
  Write("O t before\nO t " + std::string(logline::kMaxLineSize + 10, 'y') + "\nO t after\n");
  // The line is longer than a turn's budget: the turn after the first finds it too long.
  std::string sent = Start();
  for (int i = 0; i < 10 && stream_->next; ++i) sent += stream_->Turn();
  EXPECT_EQ(sent, "data: O t before\n\n");
  EXPECT_TRUE(stream_->closed);
}

}  // namespace
}  // namespace quarvel::logtail
