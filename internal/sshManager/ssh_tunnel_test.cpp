// Tunnels through the loopback OpenSSH server of scripts/test-services.sh to a local echo server.
#include "internal/sshManager/ssh_tunnel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/sshManager/test_fixture.h"

namespace quarvel::sshManager {
namespace {

// A loopback listener on a port the system chose.
int Listen(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves sin_port at 0, which makes bind pick a free port; getsockname then
  // reads that port back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("listen failed");
  *port = ntohs(address.sin_port);
  return fd;
}

// Sends back every byte it gets on each connection, until the client ends its side.
class EchoServer {
 public:
  // port_ must stay declared before listener_: its "= 0" initializer runs first, and Listen then
  // stores the real port in it. Swapped, the 0 would overwrite that port.
  EchoServer() : listener_(Listen(&port_)) {
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    // Started last, because serve polls both the listener and stop_[0].
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    // Closing the write end wakes serve's poll. serve has to be joined before connections_ is
    // walked, since it is the thread that appends to it. Each connection thread ends only after
    // its socket does, so clients must be finished by now.
    close(stop_[1]);
    thread_.join();
    for (std::thread& t : connections_) t.join();
    close(stop_[0]);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      poll(fds, 2, -1);
      // A closed write end is reported as a hang-up rather than as readable data, so any event
      // counts as the stop signal.
      if (fds[1].revents != 0) return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([fd] {
        char buffer[16384];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
          for (ssize_t done = 0; done < n;) {
            // A send may take only part: with n = 16384 and w = 10000, the next turn sends the
            // remaining 6384 bytes from offset 10000.
            const ssize_t w = send(fd, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0) break;
            done += w;
          }
        // Reached once the client has ended its side; this close is the end of stream that
        // ReadToEnd waits for at the far end of the tunnel.
        close(fd);
      });
    }
  }

  int port_ = 0;
  int listener_;
  // Read end, then write end; nothing is written to it, closing it is the signal.
  int stop_[2];
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A client of the tunnel; a receive that waits 20 s fails rather than hangs the test.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it ends its side; "<timeout>" when it stays silent.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return text;
    // EAGAIN is the receive timeout set in Connect. Another error, such as a reset, counts as the
    // end and gives what had arrived.
    if (n < 0) return errno == EAGAIN ? "<timeout>" : text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool SendAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadExactly(int fd, std::size_t size) {
  std::string text;
  char buffer[4096];
  while (text.size() < size) {
    // The cap keeps bytes beyond size in the socket for a later read; a size of 5 asks for at most
    // 5.
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - text.size()), 0);
    // An end, an error or a timeout gives a short text, which the caller's comparison then
    // catches.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

class SshTunnelTest : public testsshd::SshdTest {
 protected:
  EchoServer echo_;
};

TEST_F(SshTunnelTest, ForwardsSeveralConnectionsAtOnceAndGivesTheTicketBack) {
  auto tunnel = NewSshTunnel(manager_, tool::Context::Background(), Node(), "127.0.0.1", echo_.Port());
  // One of the fixture's four tickets is held by the tunnel.
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 3);
  EXPECT_TRUE(tunnel->HostKeyFingerprint().starts_with("SHA256:"));
  // All connections are open before any sends, and each sends more than a channel window, so
  // that the directions and the connections interleave.
  constexpr int kClients = 6;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) fds.push_back(Connect(tunnel->LocalPort()));
  std::vector<std::string> sent(kClients), received(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Each client's pattern starts at another letter (client 0 "abc...", client 1 "bcd..."), so
    // bytes that strayed between connections would show up as a mismatch.
    for (int j = 0; j < 3000000; ++j) sent[i] += static_cast<char>('a' + (i + j) % 26);
    threads.emplace_back([&, i] {
      // Writing and reading need separate threads: the echo comes back while the text is still
      // being sent, and with nobody reading it the buffers would fill and both directions stall.
      std::thread writer([&] {
        SendAll(fds[i], sent[i]);
        // Ends only the sending half. The end travels over the channel to the echo server, which
        // closes, and that end comes back to ReadToEnd.
        shutdown(fds[i], SHUT_WR);
      });
      received[i] = ReadToEnd(fds[i]);
      writer.join();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(received[i] == sent[i]) << i << ": " << received[i].size() << " bytes";
    close(fds[i]);
  }
  // Close joins the forwarding thread, which closes the listener on its way out, so the ticket
  // count and the refused connection can be checked without waiting.
  tunnel->Close();
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
  EXPECT_EQ(Connect(tunnel->LocalPort()), -1);
}

TEST_F(SshTunnelTest, CloseOrTheContextEndsOpenConnections) {
  for (const bool byContext : {false, true}) {
    // A fresh context for each pass, as a cancelled one cannot carry another tunnel.
    const tool::Context ctx;
    auto tunnel = NewSshTunnel(manager_, ctx, Node(), "127.0.0.1", echo_.Port());
    const int fd = Connect(tunnel->LocalPort());
    ASSERT_TRUE(SendAll(fd, "hello"));
    // The echoed reply proves that the channel is open end to end before the tunnel is ended.
    EXPECT_EQ(ReadExactly(fd, 5), "hello");
    if (byContext) {
      ctx.Cancel();
    } else {
      tunnel->Close();
    }
    // Cancel does not wait for the forwarding thread, so this read does; a connection left open
    // would give "<timeout>" instead of an empty text.
    EXPECT_EQ(ReadToEnd(fd), "") << byContext;
    close(fd);
    // After the context's end the ticket stays held until Close.
    EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), byContext ? 3 : 4);
    // The destructor runs Close: a second, empty call in the first pass, and the one that returns
    // the ticket in the second.
    tunnel.reset();
    EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
  }
}

TEST_F(SshTunnelTest, ARemoteEndThatRefusesClosesOnlyItsConnection) {
  int closedPort = 0;
  // Closing the listener at once leaves a port number on which nothing listens.
  close(Listen(&closedPort));
  // This succeeds although the remote port is closed, because a channel is opened only for an
  // accepted connection.
  auto refused = NewSshTunnel(manager_, tool::Context::Background(), Node(), "127.0.0.1", closedPort);
  const int fd = Connect(refused->LocalPort());
  EXPECT_EQ(ReadToEnd(fd), "");
  close(fd);
  // The tunnel still takes connections.
  const int again = Connect(refused->LocalPort());
  EXPECT_EQ(ReadToEnd(again), "");
  close(again);
}

TEST_F(SshTunnelTest, FailuresHoldNoTicket) {
  model::NodeWithCredential closedPort = Node();
  closedPort.sshConnectionProtocol->port = 1;
  model::NodeWithCredential noCredential = Node();
  noCredential.credentialType.reset();
  model::NodeWithCredential wrongPin = Node();
  wrongPin.hostKeyFingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const auto error = [&](const model::NodeWithCredential& node) -> std::pair<std::string, const Sentinel*> {
    try {
      // Should a tunnel open after all, the discarded result is destroyed at once and its ticket
      // returned; the empty pair below then fails the expectations.
      NewSshTunnel(manager_, tool::Context::Background(), node, "127.0.0.1", echo_.Port());
    } catch (const Error& e) {
      return {e.Text(), e.GetSentinel()};
    }
    return {"", nullptr};
  };
  const auto [dial, dialSentinel] = error(closedPort);
  EXPECT_EQ(dial, "Unable to create a ssh tunnel: dial tcp 127.0.0.1:1: Connection refused");
  EXPECT_EQ(dialSentinel, &serviceerror::ErrSshTunnel);
  const auto [pin, pinSentinel] = error(wrongPin);
  EXPECT_TRUE(pin.starts_with("Unable to create a ssh tunnel: The host key of node node has changed")) << pin;
  // NewSshTunnel rethrows this error unwrapped, so its own sentinel arrives rather than
  // ErrSshTunnel.
  EXPECT_EQ(error(noCredential).second, &serviceerror::ErrNodeCredentialMissing);

  // With a single ticket, taken by held, the next tunnel can only wait until its context ends.
  SshManager one(1);
  auto held = NewSshTunnel(one, tool::Context::Background(), Node(), "127.0.0.1", echo_.Port());
  const tool::Context ctx;
  // The cancel may come before or during the wait for the ticket; either order has to end in
  // ErrAborted.
  std::thread canceller([&] { ctx.Cancel(); });
  try {
    NewSshTunnel(one, ctx, Node(), "127.0.0.1", echo_.Port());
    ADD_FAILURE() << "opened without a ticket";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.what();
  }
  canceller.join();
  EXPECT_EQ(manager_.sshConnectionPool.AvailableTicketCount(), 4);
  // Still 0: the aborted call neither took held's ticket nor returned one that it never had.
  EXPECT_EQ(one.sshConnectionPool.AvailableTicketCount(), 0);
  held.reset();
  EXPECT_EQ(one.sshConnectionPool.AvailableTicketCount(), 1);
}

}  // namespace
}  // namespace quarvel::sshManager
