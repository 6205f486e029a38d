/*
 * Counts free tickets under mutex_: a reservation waits on freed_ until the count is above zero,
 * and a release or resize changes the count, then wakes waiters.
 */
#include "internal/tool/pool.h"

#include "internal/service/serviceerror/common.h"

namespace quarvel::tool {

Pool::Pool(std::int64_t size) : ticketCount_(size), availableTicketCount_(size) {}

void Pool::ReserveTicket() { ReserveTicketContext(Context()); }

void Pool::ReserveTicketContext(const Context& ctx) {
  std::unique_lock lock(mutex_);
  if (!ctx.Wait(freed_, lock, [this] { return availableTicketCount_ > 0; })) throw Error(serviceerror::ErrAborted);
  --availableTicketCount_;
}

void Pool::ReleaseTicket() {
  {
    std::lock_guard lock(mutex_);
    ++availableTicketCount_;
  }
  freed_.notify_one();
}

void Pool::SetTicketCount(std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    // Moves the free count by the change in size: from 2 to 1 with both tickets out gives 0 + (1 -
    // 2) = -1.
    availableTicketCount_ += size - ticketCount_;
    ticketCount_ = size;
  }
  freed_.notify_all();
}

std::int64_t Pool::AvailableTicketCount() const {
  std::lock_guard lock(mutex_);
  return availableTicketCount_;
}

}  // namespace quarvel::tool
