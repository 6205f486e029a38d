#pragma once
// Cancellation passed down to everything that waits: a stop request, an optional
// deadline and a parent whose end also ends this context.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stop_token>

namespace quarvel::tool {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  Context();

  // A child that ends when Cancel() is called or the parent ends.
  static Context WithCancel(const Context& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }

  void Cancel() const;
  // Cancelled, or past the deadline.
  bool Done() const;
  bool Cancelled() const;
  std::stop_token Token() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits on cv (lock held) until pred() holds or the context ends; gives pred().
  template <class Lock, class Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    const std::stop_token token = Token();
    const auto deadline = Deadline();
    if (deadline) return cv.wait_until(lock, token, *deadline, pred);
    return cv.wait(lock, token, pred);
  }

  // Sleeps for the duration unless the context ends first; true when it slept the whole time.
  bool SleepFor(Clock::duration duration) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quarvel::tool
