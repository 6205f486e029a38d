#pragma once
// The answer of a list read: its rows filled into records (by fill, else by each row's Fill()),
// the filter's offset, and the total count, which is counted only when the page cannot tell it
// (store::ComputeBundleTotals).
#include "internal/store/store.h"

namespace quarvel::service {

template <class Bundle, class Filter, class Rows, class FillFn, class CountFn>
Bundle MakeBundle(const Filter& filter, const Rows& rows, FillFn&& fill, CountFn&& count) {
  const auto totals = store::ComputeBundleTotals(filter.limit, filter.offset, rows.size(), count);
  Bundle bundle;
  bundle.items.reserve(rows.size());
  for (const auto& row : rows) bundle.items.push_back(fill(row));
  bundle.offset = totals.offset;
  bundle.totalCount = totals.totalCount;
  return bundle;
}

template <class Bundle, class Filter, class Rows, class CountFn>
Bundle MakeBundle(const Filter& filter, const Rows& rows, CountFn&& count) {
  return MakeBundle<Bundle>(filter, rows, [](const auto& row) { return row.Fill(); }, count);
}

}  // namespace quarvel::service
