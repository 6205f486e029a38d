#pragma once
// The one way to reach WINDOWS nodes over WinRM: its ticket pool, separate from the SSH pool but
// sized by the same global setting, bounds the WinRM clients in use at the same time. A
// WinrmClient holds one ticket from NewWinrmClient until it is closed; a refusal after the
// ticket was taken gives it back first.
#include <cstdint>
#include <memory>

#include "apiV1/modelV1/nodes.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"
#include "internal/tool/pool.h"
#include "internal/winrmManager/winrm_client.h"

namespace quarvel::winrmManager {

class WinrmManager {
 public:
  // Logs "Create WINRM Manager".
  explicit WinrmManager(std::int64_t maxConcurrentConnection);

  void SetMaxConcurrentWinrmConnection(std::int64_t count) { winrmConnectionPool.SetTicketCount(count); }

  // Checks the node's record ("Node credential is missing", "Node winrm connection protocol
  // parameters are missing", before any ticket), waits for a ticket ("Aborted" when the context
  // ends first), then checks the login ("Username is missing", "Password credential is missing",
  // "Unknown transport type"). Sends nothing over the network: HTTPS to <hostname>:<port>/wsman,
  // BASIC or NTLM ("DOMAIN\user" names work), certificate checks off with ignoreSslCert.
  std::unique_ptr<WinrmClient> NewWinrmClient(const tool::Context& ctx, const model::NodeWithCredential& node);

  tool::Logger log;
  tool::Pool winrmConnectionPool;
};

}  // namespace quarvel::winrmManager
