#pragma once
// The one way to reach WINDOWS nodes over WinRM: its ticket pool, separate from the SSH pool but
// sized by the same global setting, bounds the WinRM clients in use at the same time.
#include <cstdint>

#include "internal/tool/log.h"
#include "internal/tool/pool.h"

namespace quarvel::winrmManager {

class WinrmManager {
 public:
  // Logs "Create WINRM Manager".
  explicit WinrmManager(std::int64_t maxConcurrentConnection);

  void SetMaxConcurrentWinrmConnection(std::int64_t count) { winrmConnectionPool.SetTicketCount(count); }

  tool::Logger log;
  tool::Pool winrmConnectionPool;
};

}  // namespace quarvel::winrmManager
