#pragma once
// Local port forwarding through a node: a listener on 127.0.0.1, on a port the system chose, whose
// every accepted connection is carried by a channel of the node's SSH connection to a host and
// port as the node sees them ("direct-tcpip"; the node resolves the host name).
//
// A tunnel holds one ticket of the manager's pool (the same pool as SSH clients) from
// NewSshTunnel until Close. It forwards until Close, or until the context given to NewSshTunnel
// ends or the SSH connection breaks: then the listener and every forwarded connection are closed,
// and the ticket stays held until Close. Close (also run by the destructor) closes the listener,
// the forwarded connections and the SSH connection, then gives the ticket back.
//
// Failures of NewSshTunnel, none holding a ticket afterwards:
// - "Unable to find free local tcp port to open a ssh tunnel" (ErrSshTunnelNoFreePort);
// - the node checks of NewSshClient ("Node credential is missing", ...), and "Aborted" when the
//   context ends first (while waiting for a ticket or connecting);
// - "Unable to create a ssh tunnel: <cause>" (ErrSshTunnel) when the node cannot be reached, its
//   host key differs from the pinned one or the login is refused.
// A remote end that the node cannot reach is seen per connection: that connection is closed at
// once.
#include <cstdint>
#include <memory>
#include <string>

#include "apiV1/modelV1/nodes.h"
#include "internal/tool/context.h"

namespace quarvel::sshManager {

class SshManager;
class SshClient;

class SshTunnel {
 public:
  // Starts forwarding over the client (see NewSshTunnel); the listener is open already.
  SshTunnel(std::unique_ptr<SshClient> client, int listener, int localPort, std::string remoteHost,
            std::int64_t remotePort, const tool::Context& ctx);
  ~SshTunnel();
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;

  // Clients of the tunnel connect to 127.0.0.1 on this port.
  int LocalPort() const { return localPort_; }
  // The host key the node presented, "SHA256:..." (for pinning, as SshClient::HostKeyFingerprint).
  const std::string& HostKeyFingerprint() const;

  // Stops forwarding, closes the SSH connection and gives the ticket back; later calls do nothing.
  void Close();

 private:
  struct Forwarder;  // the forwarding thread and its state, in ssh_tunnel.cpp
  std::unique_ptr<SshClient> client_;
  int localPort_;
  std::unique_ptr<Forwarder> forwarder_;
};

// Opens a tunnel through the node to remoteHost:remotePort (as the node sees them).
std::unique_ptr<SshTunnel> NewSshTunnel(SshManager& manager, const tool::Context& ctx, const model::NodeWithCredential& node,
                                        const std::string& remoteHost, std::int64_t remotePort);

}  // namespace quarvel::sshManager
