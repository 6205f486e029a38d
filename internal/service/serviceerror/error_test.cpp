/*
 * Checks that a sentinel is found by its address through wrapped errors, while an equal text alone
 * is not enough.
 */
#include "internal/service/serviceerror/error.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"

namespace quarvel {
namespace {

using serviceerror::ErrItemNotFound;

TEST(Error, SentinelsAreRecognisedByIdentityThroughWrapping) {
  std::exception_ptr wrapped;
  try {
    try {
      throw Error(ErrItemNotFound);
    } catch (...) {
      // Wrap picks up the exception being handled, so the new error carries both the prefix and
      // the cause.
      throw Wrap("Unable to read task");
    }
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unable to read task: Unable to find the item");
    EXPECT_TRUE(Is(e, ErrItemNotFound));
    EXPECT_FALSE(Is(e, serviceerror::ErrAborted));
    // Keeps the error alive beyond the catch block, to try the exception_ptr form of Is.
    wrapped = std::current_exception();
  }
  EXPECT_TRUE(Is(wrapped, ErrItemNotFound));
  // The same text made by formatting is not the sentinel.
  EXPECT_FALSE(Is(Error("Unable to find the item"), ErrItemNotFound));
  // Not an Error at all, so the cast inside Is fails.
  EXPECT_FALSE(Is(std::runtime_error("Unable to find the item"), ErrItemNotFound));
}

TEST(Error, TypedServiceErrorsKeepTheirCause) {
  auto cause = std::make_exception_ptr(Error(ErrItemNotFound));
  serviceerror::ErrNotPingableNode e(cause);
  EXPECT_STREQ(e.what(), "Unable to ping node: Unable to find the item");
  EXPECT_TRUE(Is(e, ErrItemNotFound));
}

}  // namespace
}  // namespace quarvel
