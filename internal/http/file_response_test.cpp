#include "internal/http/file_response.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

namespace quarvel::http {
namespace {

// A stream whose client takes `drain` bytes between two turns of its timer, run by the test.
class FakeStream final : public Stream {
 public:
  bool Push(std::string_view data) override {
    queued += data.size();
    maxQueued = std::max(maxQueued, queued);
    body.append(data);
    return true;
  }
  void Close() override { closed = true; }
  bool Closed() const override { return closed; }
  std::size_t QueuedBytes() const override { return queued; }
  void OnClose(std::function<void()>) override {}
  void After(std::chrono::steady_clock::duration, std::function<void()> work) override { timer.push_back(std::move(work)); }

  // Runs the timer until the stream stops arming it.
  void Run(std::size_t drain) {
    while (!timer.empty()) {
      auto work = std::move(timer.front());
      timer.pop_front();
      queued -= std::min(queued, drain);
      work();
    }
  }

  std::string body;
  std::size_t queued = 0;
  std::size_t maxQueued = 0;
  bool closed = false;
  std::deque<std::function<void()>> timer;
};

class FileResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("quarvel-file-" + std::to_string(::getpid()));
    content_.resize(3 << 20);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    std::ofstream(path_, std::ios::binary) << content_;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  ResponseWriter Serve(const std::string& range, const std::shared_ptr<FakeStream>& stream) {
    Request r;
    r.method = "GET";
    if (!range.empty()) r.headers.Set("Range", range);
    ResponseWriter w = stream ? ResponseWriter([stream](ResponseWriter&) { return stream; }) : ResponseWriter();
    const OpenFile file(path_.string());
    ServeFile(r, w, file.Fd(), "text/plain", std::chrono::system_clock::now());
    return w;  // the file is closed here: a stream reads from its own descriptor
  }

  std::filesystem::path path_;
  std::string content_;
};

// A large body goes out through the stream, a slice at a time as the client takes it, with the
// bytes the whole answer would have held; a short one is still answered whole.
TEST_F(FileResponseTest, LargeBodiesStreamFromTheFileWithBoundedMemory) {
  struct Case {
    const char* range;
    bool streamed;
  };
  for (const Case& c : {Case{"", true}, Case{"bytes=100-2700000", true}, Case{"bytes=0-99,1000-2000999", true},
                        Case{"bytes=10-1000", false}}) {
    SCOPED_TRACE(c.range);
    const ResponseWriter whole = Serve(c.range, nullptr);
    const auto stream = std::make_shared<FakeStream>();
    const ResponseWriter w = Serve(c.range, stream);
    EXPECT_EQ(w.status, whole.status);
    EXPECT_EQ(w.headers.Get("Content-Range"), whole.headers.Get("Content-Range"));
    EXPECT_EQ(w.Streaming(), c.streamed);
    if (!c.streamed) {
      EXPECT_EQ(w.body, whole.body);
      continue;
    }
    EXPECT_TRUE(w.body.empty());
    stream->Run(256 << 10);
    EXPECT_TRUE(stream->closed);
    // Multipart answers differ only by their random boundary.
    std::string expected = whole.body;
    const std::string_view type = whole.headers.Get("Content-Type");
    if (const auto at = type.find("boundary="); at != std::string_view::npos) {
      const std::string from(type.substr(at + 9));
      const std::string to(w.headers.Get("Content-Type").substr(at + 9));
      for (std::size_t p = 0; (p = expected.find(from, p)) != std::string::npos; p += to.size()) expected.replace(p, from.size(), to);
    }
    EXPECT_EQ(w.headers.Get("Content-Length"), std::to_string(expected.size()));  // known at open: not chunked
    EXPECT_EQ(stream->body.size(), expected.size());
    EXPECT_TRUE(stream->body == expected);
    EXPECT_LE(stream->maxQueued, (1u << 20) + (64u << 10));
  }
}

}  // namespace
}  // namespace quarvel::http
