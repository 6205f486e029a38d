#pragma once
// Tests only: what a call throws.
#include <exception>
#include <functional>
#include <string>

#include "internal/service/serviceerror/error.h"

namespace quarvel::testerrors {

// The text of what the call throws; empty when it returns.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// True when the call throws the sentinel, or an error that wraps it.
inline bool IsSentinel(const std::function<void()>& call, const Sentinel& sentinel) {
  try {
    call();
  } catch (const Error& e) {
    return Is(e, sentinel);
  }
  return false;
}

}  // namespace quarvel::testerrors
