#pragma once
// The one way to reach nodes over SSH. Its ticket pool bounds the SSH connections and tunnels
// open at the same time (the global setting maxConcurrentSshConnection): an SshClient holds one
// ticket from NewSshClient until it is closed, and every ticket taken on the way to a failure is
// given back before the failure is returned.
//
// Host keys: a node that has a pinned fingerprint (OpenSSH's "SHA256:..." form) must present that
// key, else the connection is refused before any credential is sent, with an error that names the
// node and both fingerprints. A node without one is accepted, and the client tells the caller the
// fingerprint it saw (HostKeyFingerprint) so that the caller can pin it.
#include <cstdint>
#include <memory>

#include "apiV1/modelV1/nodes.h"
#include "internal/sshManager/ssh_client.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"
#include "internal/tool/pool.h"

namespace quarvel::sshManager {

class SshManager {
 public:
  // Logs "Create SSH Manager".
  explicit SshManager(std::int64_t maxConcurrentSshConnection);

  // Tickets already held stay held; a smaller size takes effect as they come back.
  void SetMaxConcurrentSshConnection(std::int64_t count) { sshConnectionPool.SetTicketCount(count); }

  // Checks the node's settings and credential (no ticket taken on a refusal: "Node credential is
  // missing", "Node ssh connection protocol parameters are missing", "Unsupported credential
  // type", the key parser's error), waits for a ticket, connects (30 s) and logs in. "Aborted"
  // when the context ends first or ended meanwhile.
  std::unique_ptr<SshClient> NewSshClient(const tool::Context& ctx, const model::NodeWithCredential& node);

  tool::Logger log;
  tool::Pool sshConnectionPool;
};

}  // namespace quarvel::sshManager
