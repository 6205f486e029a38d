#include "internal/sshManager/ssh_tunnel.h"

#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/sshManager/connection.h"
#include "internal/sshManager/ssh_manager.h"

namespace quarvel::sshManager {
namespace {

using namespace serviceerror;

// The most bytes moved in one step of one direction.
constexpr std::size_t kChunk = 32768;
// How often a channel that waits for the node's answer to its opening is looked at: the library
// tells no callback about that answer.
constexpr int kOpeningPollMs = 10;

// One accepted connection and its channel.
struct Forward {
  int fd;
  ssh_channel channel;
  ssh_channel_callbacks_struct callbacks{};
  bool opened = false;
  bool clientEof = false;  // the client ended its sending; EOF sent on the channel
  bool clientShut = false;  // the channel's end passed on to the client
  bool done = false;
  std::string toClient, toChannel;  // bytes read from one side that the other did not take yet
  short polled = 0;                 // the events the loop watches on fd
};

// Something happened on a channel while packets were handled: the loop looks again before it waits.
int OnChannelData(ssh_session, ssh_channel, void*, uint32_t, int, void* activity) {
  *static_cast<bool*>(activity) = true;
  return 0;  // the data stays in the channel's buffer, read by the loop
}
void OnChannelEvent(ssh_session, ssh_channel, void* activity) { *static_cast<bool*>(activity) = true; }
int OnChannelWindow(ssh_session, ssh_channel, uint32_t, void* activity) {
  *static_cast<bool*>(activity) = true;
  return 0;
}
int OnFd(socket_t, int, void*) { return 0; }

// Writes what the socket takes of pending; false on a failure of the connection.
bool SendPending(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

// Writes what the channel takes of pending; false on a failure of the channel.
bool WritePending(ssh_channel channel, std::string& pending) {
  while (!pending.empty()) {
    const std::uint32_t window = ssh_channel_window_size(channel);
    if (window == 0) return true;
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>({pending.size(), window, kChunk}));
    const int n = ssh_channel_write(channel, pending.data(), size);
    if (n < 0) return false;
    if (n == 0) return true;
    pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct SshTunnel::Forwarder {
  ssh_session session;
  int listener;
  int localPort;
  std::string remoteHost;
  int remotePort;
  tool::Context stop;  // ends with Close or with the caller's context
  ContextSignal stopSignal{stop};
  bool activity = false;
  std::list<Forward> forwards;
  std::thread thread;

  Forwarder(ssh_session s, int l, int port, std::string host, int remote, const tool::Context& ctx)
      : session(s), listener(l), localPort(port), remoteHost(std::move(host)), remotePort(remote),
        stop(tool::Context::WithCancel(ctx)) {}

  void accept() {
    while (true) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      Forward& f = forwards.emplace_back();
      f.fd = fd;
      f.channel = ssh_channel_new(session);
      if (f.channel == nullptr) {
        f.done = true;
        continue;
      }
      ssh_callbacks_init(&f.callbacks);
      f.callbacks.userdata = &activity;
      f.callbacks.channel_data_function = OnChannelData;
      f.callbacks.channel_eof_function = OnChannelEvent;
      f.callbacks.channel_close_function = OnChannelEvent;
      f.callbacks.channel_write_wontblock_function = OnChannelWindow;
      ssh_set_channel_callbacks(f.channel, &f.callbacks);
    }
  }

  // Moves what can move now between the connection and its channel; true when bytes moved.
  bool step(Forward& f) {
    if (!f.opened) {
      const int rc = ssh_channel_open_forward(f.channel, remoteHost.c_str(), remotePort, "127.0.0.1", localPort);
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) {
        f.done = true;
        return false;
      }
      f.opened = true;
    }
    bool moved = false;
    char buffer[kChunk];
    // Node to client.
    while (f.toClient.empty() && !f.clientShut) {
      const int n = ssh_channel_read_nonblocking(f.channel, buffer, sizeof buffer, 0);
      if (n == SSH_EOF) {
        shutdown(f.fd, SHUT_WR);
        f.clientShut = true;
      } else if (n < 0) {
        f.done = true;
        return moved;
      } else if (n == 0) {
        break;
      } else {
        f.toClient.assign(buffer, static_cast<std::size_t>(n));
        moved = true;
      }
      if (!SendPending(f.fd, f.toClient)) {
        f.done = true;
        return moved;
      }
    }
    if (!SendPending(f.fd, f.toClient)) {
      f.done = true;
      return moved;
    }
    // Client to node.
    while (!f.clientEof) {
      if (!WritePending(f.channel, f.toChannel)) {
        f.done = true;
        return moved;
      }
      if (!f.toChannel.empty()) break;
      const ssize_t n = recv(f.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) {
        ssh_channel_send_eof(f.channel);
        f.clientEof = true;
      } else if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) f.done = true;
        break;
      } else {
        f.toChannel.assign(buffer, static_cast<std::size_t>(n));
        moved = true;
      }
    }
    if ((f.clientEof && f.clientShut) || ssh_channel_is_closed(f.channel)) f.done = true;
    return moved;
  }

  // The events to watch on the connection: its bytes when the channel can take them, room for
  // bytes that wait for it.
  static short wanted(const Forward& f) {
    short events = 0;
    if (f.opened && !f.clientEof && f.toChannel.empty()) events |= POLLIN;
    if (!f.toClient.empty()) events |= POLLOUT;
    return events;
  }

  void end(ssh_event event, Forward& f) {
    if (f.polled != 0) ssh_event_remove_fd(event, f.fd);
    if (f.channel != nullptr) {
      ssh_remove_channel_callbacks(f.channel, &f.callbacks);
      ssh_channel_close(f.channel);
      ssh_channel_free(f.channel);
    }
    close(f.fd);
  }

  void run() {
    ssh_set_blocking(session, 0);
    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, session);
    ssh_event_add_fd(event, stopSignal.Fd(), POLLIN, OnFd, nullptr);
    ssh_event_add_fd(event, listener, POLLIN, OnFd, nullptr);
    while (!stop.Done() && ssh_is_connected(session)) {
      accept();
      bool again = true;
      while (again) {
        activity = false;
        bool moved = false;
        for (Forward& f : forwards)
          if (!f.done) moved = step(f) || moved;
        again = moved || activity;
      }
      bool opening = false;
      for (auto it = forwards.begin(); it != forwards.end();) {
        Forward& f = *it;
        if (f.done) {
          end(event, f);
          it = forwards.erase(it);
          continue;
        }
        opening = opening || !f.opened;
        const short events = wanted(f);
        if (events != f.polled) {
          if (f.polled != 0) ssh_event_remove_fd(event, f.fd);
          if (events != 0) ssh_event_add_fd(event, f.fd, events, OnFd, nullptr);
          f.polled = events;
        }
        ++it;
      }
      ssh_event_dopoll(event, opening ? kOpeningPollMs : -1);
    }
    for (Forward& f : forwards) end(event, f);
    forwards.clear();
    ssh_event_remove_fd(event, listener);
    ssh_event_remove_fd(event, stopSignal.Fd());
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    // Later clients are refused rather than left waiting.
    close(listener);
  }
};

SshTunnel::SshTunnel(std::unique_ptr<SshClient> client, int listener, int localPort, std::string remoteHost,
                     std::int64_t remotePort, const tool::Context& ctx)
    : client_(std::move(client)), localPort_(localPort) {
  forwarder_ = std::make_unique<Forwarder>(client_->connection_->session, listener, localPort, std::move(remoteHost),
                                           static_cast<int>(remotePort), ctx);
  forwarder_->thread = std::thread([f = forwarder_.get()] { f->run(); });
}

SshTunnel::~SshTunnel() { Close(); }

const std::string& SshTunnel::HostKeyFingerprint() const { return client_->HostKeyFingerprint(); }

void SshTunnel::Close() {
  if (!forwarder_) return;
  forwarder_->stop.Cancel();
  forwarder_->thread.join();
  forwarder_.reset();
  client_->Close();
}

std::unique_ptr<SshTunnel> NewSshTunnel(SshManager& manager, const tool::Context& ctx, const model::NodeWithCredential& node,
                                        const std::string& remoteHost, std::int64_t remotePort) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    manager.log.Error(std::strerror(errno));
    if (listener >= 0) close(listener);
    throw Error(ErrSshTunnelNoFreePort);
  }
  const int localPort = ntohs(address.sin_port);
  std::unique_ptr<SshClient> client;
  try {
    const std::string hostname = node.sshConnectionProtocol ? node.sshConnectionProtocol->hostname : "";
    manager.log.Info("Waiting ssh tunnel", {{"local_port", localPort}, {"hostname", hostname}, {"remote_port", remotePort}});
    client = manager.NewSshClient(ctx, node);
  } catch (const Error& e) {
    close(listener);
    if (Is(e, ErrAborted) || Is(e, ErrNodeCredentialMissing) || Is(e, ErrNodeSshParametersMissing) ||
        Is(e, ErrUnsupportedCredentialType))
      throw;
    throw Error(ErrSshTunnel, std::string(ErrSshTunnel.Text()) + ": " + e.Text());
  } catch (const std::exception&) {
    close(listener);
    throw;
  }
  manager.log.Info("Connected");
  return std::make_unique<SshTunnel>(std::move(client), listener, localPort, remoteHost, remotePort, ctx);
}

}  // namespace quarvel::sshManager
