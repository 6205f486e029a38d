#pragma once
// The answer of a list read: its rows filled into records, the filter's offset, and the total
// count, which is counted only when the page cannot tell it (store::ComputeBundleTotals).
#include "internal/store/store.h"

namespace quarvel::service {

template <class Bundle, class Filter, class Rows, class CountFn>
Bundle MakeBundle(const Filter& filter, const Rows& rows, CountFn&& count) {
  const auto totals = store::ComputeBundleTotals(filter.limit, filter.offset, rows.size(), count);
  Bundle bundle;
  bundle.items.reserve(rows.size());
  for (const auto& row : rows) bundle.items.push_back(row.Fill());
  bundle.offset = totals.offset;
  bundle.totalCount = totals.totalCount;
  return bundle;
}

}  // namespace quarvel::service
