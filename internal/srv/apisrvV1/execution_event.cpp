// The execution event stream: a server-sent event each time the status of a matching execution
// changes. The broadcaster hands the events to the network stream on its own thread and never
// waits: a client that stops reading fills its stream's bounded queue and is cut (the client
// reconnects). A timer sends the keep-alive after 6 s without an event; no thread waits for
// either. A caller who is not an administrator receives only events of the projects where the
// caller holds a role when the stream opens.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "internal/http/server.h"
#include "internal/service/execution.h"
#include "internal/service/project.h"
#include "internal/service/serviceerror/common.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/apisrvV1/event_stream.h"

namespace quarvel::apisrvV1 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kKeepAlivePeriod = std::chrono::seconds(6);

// The stream carries only the event's type: its text is the same for every stream.
std::string_view EventText(model::EventType type) {
  static const std::string kUpdateExecutionStatus =
      "event: " + std::string(model::ToString(model::EventType::UpdateExecutionStatus)) + "\ndata: \n\n";
  switch (type) {
    case model::EventType::UpdateExecutionStatus: return kUpdateExecutionStatus;
  }
  return kUpdateExecutionStatus;
}

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(std::shared_ptr<http::Stream> stream, const tool::Logger& log) : stream_(std::move(stream)), log_(log) {}

  // On the broadcaster's thread: never blocks.
  bool Deliver(const service::Event& event) {
    if (log_.Enabled(tool::LogLevel::Debug))
      log_.Debug("Event", {{"status", model::ToString(event.content.executionStatus)}});
    lastWrite_ = Clock::now().time_since_epoch().count();
    return stream_->Push(EventText(event.eventType));
  }

  void ArmKeepAlive(Clock::duration delay) {
    stream_->After(delay, [self = shared_from_this()] { self->KeepAlive(); });
  }

 private:
  void KeepAlive() {
    const Clock::time_point now = Clock::now();
    const Clock::duration idle = now - Clock::time_point(Clock::duration(lastWrite_.load()));
    if (idle < kKeepAlivePeriod) return ArmKeepAlive(kKeepAlivePeriod - idle);
    lastWrite_ = now.time_since_epoch().count();
    if (stream_->Push(kKeepAlive)) ArmKeepAlive(kKeepAlivePeriod);
  }

  const std::shared_ptr<http::Stream> stream_;
  const tool::Logger log_;
  std::atomic<Clock::rep> lastWrite_ = Clock::now().time_since_epoch().count();
};

// The first value of the query parameter; absent when empty.
std::optional<std::string> Condition(const http::Request& r, std::string_view name) {
  auto value = r.Query(name);
  if (value && value->empty()) value.reset();
  return value;
}

// The projects where the caller holds a role, sorted.
std::vector<model::ProjectId> ViewableProjectIds(ApiServer& api, const http::Request& r, const model::UserId& userId) {
  std::vector<model::ProjectId> ids;
  for (const auto& project : service::ReadProjectReportBundle(api.service, r.ctx, {}, userId).items)
    ids.push_back(project.projectId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void streamExecutionEvents(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::optional<model::UserId> scope = api.CallerUnlessAdmin(r);
  service::BroadcastEventFilter filter;
  filter.ExecutionId = Condition(r, "executionId");
  filter.TaskId = Condition(r, "taskId");
  filter.ProjectId = Condition(r, "projectId");
  filter.ParentExecutionId = Condition(r, "parentExecutionId");
  if (filter.ExecutionId) service::ReadExecution(api.service, r.ctx, *filter.ExecutionId, scope);
  if (filter.ParentExecutionId) service::ReadExecution(api.service, r.ctx, *filter.ParentExecutionId, scope);
  if (scope) filter.ViewableProjectIds = ViewableProjectIds(api, r, *scope);

  auto events = std::make_shared<EventStream>(StartEventStream(api, r, w), api.log);
  service::Broadcaster& broadcaster = api.service.executorBroadcaster;
  auto subscriber = broadcaster.Register(filter, [events](const service::Event& event) { return events->Deliver(event); });
  w.GetStream()->OnClose([&broadcaster, subscriber] { broadcaster.Unregister(subscriber); });
  events->ArmKeepAlive(kKeepAlivePeriod);
}

}  // namespace

std::vector<ApiRoute> ExecutionEventRoutes() {
  using namespace serviceerror;
  return {
      {.method = "GET", .path = "/executionEvents/stream", .operation = "stream execution events",
       .handler = streamExecutionEvents, .errors = {&ErrItemNotFound, &ErrTooManyUserStreams, &http::ErrStreamSlotsFull}, .answer = "text/event-stream"},
  };
}

}  // namespace quarvel::apisrvV1
