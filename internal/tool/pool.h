#pragma once
// A counting semaphore whose size can change while tickets are out. The free count
// may go negative after a shrink until enough tickets come back.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "internal/tool/context.h"

namespace quarvel::tool {

class Pool {
 public:
  explicit Pool(std::int64_t size);

  // Blocks until a ticket is free and takes it.
  void ReserveTicket();
  // The same, but gives up with the "Aborted" error when the context ends first.
  void ReserveTicketContext(const Context& ctx);
  void ReleaseTicket();
  // Changes the size at once; tickets already out stay out.
  void SetTicketCount(std::int64_t size);
  std::int64_t AvailableTicketCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::int64_t ticketCount_;
  std::int64_t availableTicketCount_;
};

}  // namespace quarvel::tool
