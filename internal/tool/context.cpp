#include "internal/tool/context.h"

#include <functional>
#include <mutex>

namespace quarvel::tool {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive
  std::optional<std::stop_callback<std::function<void()>>> onParentStop;
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->deadline = parent.state_->deadline;
  std::stop_source source = state->source;
  state->onParentStop.emplace(parent.state_->source.get_token(), [source]() mutable { source.request_stop(); });
  return Context(std::move(state));
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context child = WithCancel(parent);
  if (!child.state_->deadline || deadline < *child.state_->deadline) child.state_->deadline = deadline;
  return child;
}

void Context::Cancel() const { state_->source.request_stop(); }

bool Context::Cancelled() const { return state_->source.stop_requested(); }

bool Context::Done() const {
  return Cancelled() || (state_->deadline && Clock::now() >= *state_->deadline);
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::SleepFor(Clock::duration duration) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  const auto until = Clock::now() + duration;
  const std::stop_token token = Token();
  const auto deadline = Deadline();
  const auto end = deadline && *deadline < until ? *deadline : until;
  cv.wait_until(lock, token, end, [] { return false; });
  return !token.stop_requested() && Clock::now() >= until;
}

}  // namespace quarvel::tool
