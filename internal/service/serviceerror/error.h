#pragma once
// The error model: one exception type that carries either a fixed sentinel
// (recognised by identity, never by text) or a message, and optionally the
// error it wraps, so that a caller can still find the sentinel underneath.
//
// The ground floor of the tree: this folder (the model, and the sentinels in one header per area:
// common.h, identity.h, workspace.h, execution.h, notification.h) includes and links nothing else
// of the project, so that every layer may raise and recognise these errors.
#include <exception>
#include <string>
#include <string_view>

namespace quarvel {

// A fixed error value made once at start-up. Compared by address.
class Sentinel {
 public:
  constexpr explicit Sentinel(const char* text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr const char* Text() const { return text_; }

 private:
  const char* text_;
};

class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(const Sentinel& sentinel) : text_(sentinel.Text()), sentinel_(&sentinel) {}
  Error(std::string text, std::exception_ptr cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  // A sentinel whose own text says more than the sentinel's (which field, which limit).
  Error(const Sentinel& sentinel, std::string text) : text_(std::move(text)), sentinel_(&sentinel) {}
  // A sentinel that also carries the detailed reason, for logs.
  Error(const Sentinel& sentinel, std::exception_ptr cause)
      : text_(sentinel.Text()), sentinel_(&sentinel), cause_(std::move(cause)) {}

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& Text() const noexcept { return text_; }
  const Sentinel* GetSentinel() const noexcept { return sentinel_; }
  const std::exception_ptr& Cause() const noexcept { return cause_; }

 private:
  std::string text_;
  const Sentinel* sentinel_ = nullptr;
  std::exception_ptr cause_;
};

// True when the error, or any error it wraps, is the sentinel itself.
bool Is(const std::exception& error, const Sentinel& sentinel);
bool Is(const std::exception_ptr& error, const Sentinel& sentinel);

// The text of any exception, "unknown error" for non-standard ones.
std::string ErrorText(const std::exception_ptr& error);

// "prefix: cause" keeping the cause reachable; call inside a catch block.
Error Wrap(std::string_view prefix);
// The same for an explicit cause.
Error Wrap(std::string_view prefix, const std::exception_ptr& cause);

}  // namespace quarvel
