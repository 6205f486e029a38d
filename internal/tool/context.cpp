#include "internal/tool/context.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quarvel::tool {
namespace {

// Ends contexts at their deadlines. Its thread runs while a deadline is pending and
// returns once none has been pending for kLinger (so that a steady stream of short
// deadlines, one per run, does not pay for a thread each); the next deadline joins it
// and starts a new one, and the last one is joined at exit. The object itself is never destroyed, so that a context
// outliving the exit handlers can still unregister.
class DeadlineTimer {
 public:
  using Key = std::pair<Context::Clock::time_point, std::uint64_t>;
  static constexpr std::chrono::seconds kLinger{1};

  static DeadlineTimer& Get() {
    static DeadlineTimer* const timer = [] {
      auto* created = new DeadlineTimer();
      std::atexit([] { Get().Stop(); });
      return created;
    }();
    return *timer;
  }

  // Calls fire on the timer thread once the time has come, unless removed before.
  Key Add(Context::Clock::time_point when, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const Key key{when, ++sequence_};
    entries_.emplace(key, std::move(fire));
    if (stopping_) return key;
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // it has returned already
      thread_ = std::thread([this] { Run(); });
      running_ = true;
    } else if (entries_.begin()->first == key) {
      changed_.notify_one();
    }
    return key;
  }

  void Remove(const Key& key) {
    std::lock_guard lock(mutex_);
    if (entries_.erase(key) > 0) changed_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (entries_.empty()) {
        changed_.wait_for(lock, kLinger, [this] { return stopping_ || !entries_.empty(); });
        if (entries_.empty()) break;
        continue;
      }
      const auto first = entries_.begin();
      const Context::Clock::time_point when = first->first.first;  // the entry may go while waiting
      if (Context::Clock::now() < when) {
        changed_.wait_until(lock, when);
        continue;
      }
      const std::function<void()> fire = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      fire();
      lock.lock();
    }
    running_ = false;
  }

  void Stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
    std::thread thread = std::move(thread_);
    lock.unlock();
    if (thread.joinable()) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, std::function<void()>> entries_;
  std::uint64_t sequence_ = 0;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
};

constexpr int kNotEnded = -1;

}  // namespace

struct Context::State {
  std::stop_source source;
  std::atomic<int> cause{kNotEnded};  // a Cause once ended; set before the stop request
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive
  std::optional<Callback> onParentEnd;
  std::optional<DeadlineTimer::Key> timerEntry;

  ~State() {
    if (timerEntry) DeadlineTimer::Get().Remove(*timerEntry);
  }

  std::optional<Cause> EndCause() const {
    const int ended = cause.load();
    if (ended != kNotEnded) return static_cast<Cause>(ended);
    if (deadline && Clock::now() >= *deadline) return Cause::DeadlineExceeded;
    return std::nullopt;
  }

  // The first end wins; past the deadline the cause is always DeadlineExceeded, so that
  // the cause never differs from what EndCause() may have reported already.
  void End(Cause reason) {
    if (!source.stop_possible()) return;  // Background()
    if (deadline && Clock::now() >= *deadline) reason = Cause::DeadlineExceeded;
    int expected = kNotEnded;
    cause.compare_exchange_strong(expected, static_cast<int>(reason));
    source.request_stop();
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

const Context& Context::Background() {
  // Never destroyed, so that a thread still running at exit can use it.
  static const Context* const background = [] {
    auto state = std::make_shared<State>();
    state->source = std::stop_source(std::nostopstate);
    return new Context(std::move(state));
  }();
  return *background;
}

Context Context::Child(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  State* const child = state.get();
  const State* const up = parent.state_.get();
  state->parent = parent.state_;
  state->deadline = up->deadline;
  const bool ownDeadline = deadline && (!state->deadline || *deadline < *state->deadline);
  if (ownDeadline) state->deadline = deadline;
  // Everything End() reads is set before the parent can call it.
  state->onParentEnd.emplace(up->source.get_token(), [child, up] {
    const int cause = up->cause.load();
    child->End(cause == kNotEnded ? Cause::Canceled : static_cast<Cause>(cause));
  });
  if (ownDeadline && !child->source.stop_requested()) {
    if (Clock::now() >= *deadline) {
      child->End(Cause::DeadlineExceeded);
    } else {
      std::weak_ptr<State> weak = state;
      state->timerEntry = DeadlineTimer::Get().Add(*deadline, [weak] {
        if (const auto alive = weak.lock()) alive->End(Cause::DeadlineExceeded);
      });
    }
  }
  return Context(std::move(state));
}

Context Context::WithCancel(const Context& parent) { return Child(parent, std::nullopt); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) { return Child(parent, deadline); }

void Context::Cancel() const { state_->End(Cause::Canceled); }

bool Context::Done() const { return state_->EndCause().has_value(); }

std::optional<Context::Cause> Context::EndCause() const { return state_->EndCause(); }

bool Context::Cancelled() const { return EndCause() == Cause::Canceled; }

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
