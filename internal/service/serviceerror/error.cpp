/*
 * Searches a chain of wrapped errors for a sentinel, rethrowing each stored cause to learn its
 * type, and builds such chains by putting a prefix before the cause's text.
 */
#include "internal/service/serviceerror/error.h"

namespace quarvel {

bool Is(const std::exception& error, const Sentinel& sentinel) {
  const auto* e = dynamic_cast<const Error*>(&error);
  if (e == nullptr) return false;
  if (e->GetSentinel() == &sentinel) return true;
  // The search ends at an error without a cause or at an exception of another type.
  return e->Cause() != nullptr && Is(e->Cause(), sentinel);
}

bool Is(const std::exception_ptr& error, const Sentinel& sentinel) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Is(e, sentinel);
  } catch (...) {
    return false;
  }
}

std::string ErrorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

Error Wrap(std::string_view prefix, const std::exception_ptr& cause) {
  std::string text(prefix);
  text += ": ";
  text += ErrorText(cause);
  return Error(std::move(text), cause);
}

// Outside a catch block the cause is null, and the text ends after the colon.
Error Wrap(std::string_view prefix) { return Wrap(prefix, std::current_exception()); }

}  // namespace quarvel
