#pragma once
// A single-row read of a row that the request names as a reference ("Unknown Team Id"): the
// not-found error of the read becomes the given error; other failures pass through.

#include "internal/service/serviceerror/common.h"

namespace quarvel::service {

template <class ReadFn>
auto ReadKnown(const Sentinel& unknown, ReadFn&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Error& e) {
    if (Is(e, serviceerror::ErrItemNotFound)) throw Error(unknown);
    throw;
  }
}

}  // namespace quarvel::service
