// The execution event stream and the live log tails, over a real server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/srv/apisrvV1/execution_api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

constexpr const char* kEvent = "event: updateExecutionStatus\ndata: \n\n";

class ExecutionStreamTest : public ExecutionApiTest {};

// Every stream passes its filter and, for a caller who is not an administrator, only the
// projects where the caller holds a role.
TEST_P(ExecutionStreamTest, EventStreamsReceiveTheStatusChangesTheyMayWatch) {
  store_->Write(nullptr, [&](store::Tx& tx) { store::tasktest::Project(tx, "r", "R"); });
  service::PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "r"));
  AddTask("X", "r", model::MultipleExecutionPolicy::Concurrency);
  AddTask("U", "p", model::MultipleExecutionPolicy::Concurrency);
  StreamClient all(Port(), "/executionEvents/stream?bearer=" + admin_);
  StreamClient onlyU(Port(), "/executionEvents/stream?taskId=U&projectId=&bearer=" + admin_);
  StreamClient bobs(Port(), "/executionEvents/stream?bearer=" + bob_);
  for (StreamClient* c : {&all, &onlyU, &bobs}) {
    const std::string head = c->Head();
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    for (const char* header : {"Content-Type: text/event-stream", "Cache-Control: no-cache", "X-Accel-Buffering: no"})
      EXPECT_NE(head.find(header), std::string::npos) << header;
  }
  // The head goes out once the handler has returned, after the stream registered: a run started
  // now reaches every stream.

  const std::string x = Start("X", admin_);  // in r, where bob holds no role
  gate_.Release(x);
  WaitStatus(x, "DONE");
  const std::string t = Start("T");
  WaitStatus(t, "RUNNING");
  gate_.Release(t);
  WaitStatus(t, "DONE");
  ASSERT_TRUE(all.WaitFor(kEvent, 6));   // PENDING, RUNNING, DONE of each run
  ASSERT_TRUE(bobs.WaitFor(kEvent, 3));  // in submission order: X's would have come first
  EXPECT_EQ(bobs.Count(kEvent), 3u);
  EXPECT_EQ(all.Body().find(kEvent), 0u);  // nothing but whole events
  EXPECT_EQ(onlyU.Count(kEvent), 0u);
  const std::string u = Start("U");
  gate_.Release(u);
  ASSERT_TRUE(onlyU.WaitFor(kEvent, 3));

  // The execution checks answer as JSON before any stream begins.
  StreamClient unknown(Port(), "/executionEvents/stream?executionId=01ARZ3NDEKTSV4RRFFQ69G5FAV&bearer=" + admin_);
  EXPECT_NE(unknown.Head().find("HTTP/1.1 404"), std::string::npos);
  StreamClient foreign(Port(), "/executionEvents/stream?parentExecutionId=" + x + "&bearer=" + bob_);
  EXPECT_NE(foreign.Head().find("HTTP/1.1 403"), std::string::npos);
}

TEST_P(ExecutionStreamTest, AnIdleEventStreamGetsAKeepAliveAfterSixSeconds) {
  StreamClient idle(Port(), "/executionEvents/stream?bearer=" + admin_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(idle.WaitFor(": \n\n\n"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(idle.Body(), ": \n\n\n");
}

// A user holds at most kMaxStreamsPerUser streams, event streams and log tails together: the
// next is refused with 429 until one of them ends; other users are not counted against it.
TEST_P(ExecutionStreamTest, AUserHoldsALimitedNumberOfStreams) {
  const std::string id = Start();
  gate_.Release(id);
  WaitStatus(id, "DONE");
  const std::string events = "/executionEvents/stream?bearer=" + bob_;
  const std::string tail = "/executionLogs/" + id + "/stream?bearer=" + bob_;
  const auto opened = [](StreamClient& c) { return c.Head().starts_with("HTTP/1.1 200"); };
  std::vector<std::unique_ptr<StreamClient>> held;
  for (std::size_t i = 0; i < kMaxStreamsPerUser; ++i) {
    held.push_back(std::make_unique<StreamClient>(Port(), i == 0 ? tail : events));
    ASSERT_TRUE(opened(*held.back())) << i;
  }
  for (const std::string& target : {events, tail}) {
    StreamClient refused(Port(), target);
    ASSERT_TRUE(refused.Head().starts_with("HTTP/1.1 429")) << target << ": " << refused.Head();
    ASSERT_TRUE(refused.Raw().ReadUntil("}\n"));
    const std::string& answer = refused.Raw().Received();
    EXPECT_EQ(json::parse(answer.substr(answer.find("\r\n\r\n") + 4)),
              Error("too_many_requests", "Too many open streams for this user"));
  }
  StreamClient other(Port(), "/executionEvents/stream?bearer=" + runner_);
  EXPECT_TRUE(opened(other));

  held.erase(held.begin());  // the tail's client leaves: its place is free once the server sees it
  EXPECT_TRUE(service::WaitUntil([&] {
    auto again = std::make_unique<StreamClient>(Port(), events);
    if (!opened(*again)) return false;
    held.push_back(std::move(again));
    return true;
  }));
  StreamClient overAgain(Port(), events);
  EXPECT_TRUE(overAgain.Head().starts_with("HTTP/1.1 429"));
}

class LogTailTest : public ExecutionStreamTest {
 protected:
  void SetUp() override {
    ExecutionStreamTest::SetUp();
    if (IsSkipped()) return;
    id_ = Start();
    gate_.Release(id_);
    WaitStatus(id_, "DONE");
    path_ = Folder(id_) + "/3.log";
  }
  StreamClient Tail() { return StreamClient(Port(), "/subExecutionLogs/" + id_ + "/3/stream?bearer=" + bob_); }

  std::string id_, path_;
};

TEST_P(LogTailTest, AFinishedLogComesInOnePassWithItsCloseEventThenKeepAlives) {
  WriteFile(path_, "O a one\r\nO b two\nO c three\n\n");
  StreamClient tail = Tail();
  ASSERT_TRUE(tail.WaitFor(": \n\n\n"));
  const std::string pass = "data: O a one\ndata: O b two\ndata: O c three\n\nevent: close\ndata: \n\n";
  EXPECT_EQ(tail.Body().substr(0, pass.size() + 5), pass + ": \n\n\n");
  // The execution's own log streams the same way.
  StreamClient output(Port(), "/executionLogs/" + id_ + "/stream?bearer=" + bob_);
  ASSERT_TRUE(output.WaitFor("event: close\ndata: \n\n"));
  EXPECT_TRUE(output.Body().starts_with("data: O ")) << output.Body();
}

TEST_P(LogTailTest, AMissingLogSaysSoAndEndsAndAnOverlongLineEndsTheStream) {
  StreamClient missing = Tail();
  ASSERT_TRUE(missing.Raw().ReadToEnd());
  const std::string body = missing.Body();
  EXPECT_TRUE(body.starts_with("data: C ")) << body;
  EXPECT_TRUE(body.ends_with(" No log file\n\nevent: close\ndata: \n\n")) << body;

  WriteFile(path_, "O t before\nO t " + std::string(70'000, 'y') + "\n");
  StreamClient overlong = Tail();
  ASSERT_TRUE(overlong.Raw().ReadToEnd());
  EXPECT_EQ(overlong.Body(), "data: O t before\n\n");
}

QUARVEL_STORE_TEST_SUITE(ExecutionStreamTest);
QUARVEL_STORE_TEST_SUITE(LogTailTest);

}  // namespace
}  // namespace quarvel::apisrvV1
