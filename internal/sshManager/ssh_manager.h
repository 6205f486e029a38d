#pragma once
// The one way to reach nodes over SSH: its ticket pool bounds the SSH connections and tunnels
// open at the same time (the global setting maxConcurrentSshConnection).
#include <cstdint>

#include "internal/tool/log.h"
#include "internal/tool/pool.h"

namespace quarvel::sshManager {

class SshManager {
 public:
  // Logs "Create SSH Manager".
  explicit SshManager(std::int64_t maxConcurrentSshConnection);

  // Tickets already held stay held; a smaller size takes effect as they come back.
  void SetMaxConcurrentSshConnection(std::int64_t count) { sshConnectionPool.SetTicketCount(count); }

  tool::Logger log;
  tool::Pool sshConnectionPool;
};

}  // namespace quarvel::sshManager
