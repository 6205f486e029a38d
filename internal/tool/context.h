#pragma once
// Cancellation passed down to everything that waits: a stop request, an optional
// deadline and a parent whose end also ends this context.
//
// A context ends once, for good, by Cancel(), by its parent's end (taking the parent's
// cause) or when its deadline passes; Cause() then tells Canceled from DeadlineExceeded,
// and never changes afterwards. Ending requests a stop on Token(), so callbacks are
// std::stop_callback objects on the token (the Callback alias): each runs once, on the
// thread that ended the context (a deadline ends it on a shared timer thread even when
// nobody waits), or at once when the context has already ended; destroying the callback
// unregisters it and waits for a run in progress on another thread. Callbacks must be
// short and must not throw: close a socket, kill a process group, write an eventfd.
// To wait for the context together with something else: Wait (a condition variable and
// a predicate), or a Callback that wakes whatever the caller blocks on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quarvel::tool {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using Callback = std::stop_callback<std::function<void()>>;
  enum class Cause { Canceled, DeadlineExceeded };

  // A context that ends only by Cancel(): the root of what its owner may stop.
  Context();
  // The context of a caller that has none: it never ends, Cancel() included. One object made
  // once, so that passing it costs nothing, and whose Token() cannot stop (stop_possible() is
  // false), so that a wait may skip watching it.
  static const Context& Background();

  // A child that ends when Cancel() is called or the parent ends.
  static Context WithCancel(const Context& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }

  void Cancel() const;
  // Ended: cancelled, the parent ended, or past the deadline.
  bool Done() const;
  // Why it ended; empty while it has not.
  std::optional<Cause> EndCause() const;
  // Ended with the cause Canceled.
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
  static Context Child(const Context& parent, std::optional<Clock::time_point> deadline);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quarvel::tool
