/*
 * Opens authenticated SSH connections to nodes, with a ticket pool limiting how many exist at
 * once. NewSshClient checks the settings and parses the key, reserves a ticket, dials the socket
 * itself, hands it to libssh for the handshake, compares the host key and then logs in. The
 * context is watched differently in each phase: by the pool while waiting, by a polled descriptor
 * while dialing, and by a socket shutdown during the handshake and login. On success the ticket
 * passes to the SshClient, which returns it when closed; on failure it is returned here.
 */
#include "internal/sshManager/ssh_manager.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/sshManager/connection.h"

namespace quarvel::sshManager {
namespace {

using namespace serviceerror;
using Clock = std::chrono::steady_clock;

// Used twice: as one deadline for dialing across all addresses of the host, and again as libssh's
// own timeout, so the two phases do not share one 30 second budget.
constexpr auto kConnectTimeout = std::chrono::seconds(30);

// ssh_key is itself a pointer type, hence the remove_pointer_t below; the deleter lets a parsed
// key be freed on each way out of NewSshClient.
struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The private key of the credential, parsed; none for a password.
Key CredentialKey(const model::NodeWithCredential& node) {
  const bool withPassphrase = node.credentialType == model::CredentialType::PrivatePassphrase;
  ssh_key key = nullptr;
  const std::string text = node.credentialPrivateKey.value_or("");
  const std::string passphrase = node.credentialPassphrase.value_or("");
  // A passphrase is passed on only for the credential type that has one. There is no callback to
  // ask for it, so an encrypted key stored as a plain private key fails to parse.
  if (ssh_pki_import_privkey_base64(text.c_str(), withPassphrase ? passphrase.c_str() : nullptr, nullptr, nullptr, &key) !=
      SSH_OK)
    throw Error("Unable to parse the private key");
  return Key(key);
}

// A TCP connection to the node, within the time limit and the context; gives the socket.
int Dial(const tool::Context& ctx, const std::string& host, std::int64_t port) {
  const std::string address = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw Error("dial tcp " + address + ": " + gai_strerror(rc));
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  const ContextSignal contextSignal(ctx);
  const Clock::time_point deadline = Clock::now() + kConnectTimeout;
  std::string error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int result = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS, and its outcome is known once the
    // socket turns writable. The context's descriptor is polled beside it, so an abort does not
    // have to wait for the network.
    if (result == EINPROGRESS) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {contextSignal.Fd(), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Clamped at 0 because a negative timeout makes poll wait without limit. Once the deadline
      // has passed, a remaining address gets one immediate check.
      const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
      if (ready == 0) {
        result = ETIMEDOUT;
      } else if (fds[1].revents != 0) {
        // The socket has no owning object in this function, so it is closed by hand before the
        // throw. An abort also skips the remaining addresses.
        close(fd);
        throw Error(ErrAborted);
      } else {
        socklen_t size = sizeof result;
        // Writable means finished, not connected: SO_ERROR holds 0 for success or the errno of the
        // failed attempt.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size);
      }
    }
    if (result == 0) return fd;
    close(fd);
    error = std::strerror(result);
  }
  throw Error("dial tcp " + address + ": " + error);
}

// The node's host key: "SHA256:<base64>" of it, and its known_hosts form "<type> <base64>".
struct HostKey {
  std::string fingerprint;
  std::string entry;
};

// The hash, the fingerprint text and the base64 text are allocated by libssh and need its own free
// functions, so each is copied into a std::string and released at once. The type name is a
// constant of the library and is not freed.
HostKey ReadHostKey(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) throw Error("Unable to read the host key");
  const Key owned(key);
  unsigned char* hash = nullptr;
  size_t size = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) != 0) throw Error("Unable to hash the host key");
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) throw Error("Unable to hash the host key");
  HostKey hostKey;
  hostKey.fingerprint = text;
  ssh_string_free_char(text);
  char* base64 = nullptr;
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  if (type == nullptr || ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) throw Error("Unable to read the host key");
  hostKey.entry = std::string(type) + " " + base64;
  ssh_string_free_char(base64);
  return hostKey;
}

}  // namespace

SshManager::SshManager(std::int64_t maxConcurrentSshConnection)
    : log(tool::DefaultLogger().With({"origin", "sshManager"})), sshConnectionPool(maxConcurrentSshConnection) {
  tool::DefaultLogger().Info("Create SSH Manager");
}

std::unique_ptr<SshClient> SshManager::NewSshClient(const tool::Context& ctx, const model::NodeWithCredential& node) {
  if (!node.credentialType) throw Error(ErrNodeCredentialMissing);
  if (!node.sshConnectionProtocol) throw Error(ErrNodeSshParametersMissing);
  const model::SshConnectionProtocol& ssh = *node.sshConnectionProtocol;
  Key key;
  switch (*node.credentialType) {
    case model::CredentialType::Password:
      // No key is set here, and the empty key is what selects password login further down.
      break;
    case model::CredentialType::Private:
    case model::CredentialType::PrivatePassphrase:
      key = CredentialKey(node);
      break;
    case model::CredentialType::Unknown:
      throw Error(ErrUnsupportedCredentialType);
  }

  // Stands outside the try block: if the wait itself fails, no ticket was taken and none may be
  // given back. The checks above come first for the same reason.
  sshConnectionPool.ReserveTicketContext(ctx);
  try {
    auto connection = std::make_unique<Connection>();
    const int fd = Dial(ctx, ssh.hostname, ssh.port);
    connection->session = ssh_new();
    if (connection->session == nullptr) {
      // The session does not have the socket yet, so this path and the next one close it directly.
      close(fd);
      throw Error("Unable to create an SSH session");
    }
    ssh_session session = connection->session;
    const long timeout = std::chrono::seconds(kConnectTimeout).count();
    const int port = static_cast<int>(ssh.port);
    const int processConfig = 0;
    socket_t socket = fd;
    if (ssh_options_set(session, SSH_OPTIONS_FD, &socket) != SSH_OK) {
      close(fd);
      throw Error("Unable to set up the SSH session");
    }
    // From here on the session owns the socket.
    if (ssh_options_set(session, SSH_OPTIONS_HOST, ssh.hostname.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, ssh.username.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK)
      throw Error("Unable to set up the SSH session");
    HostKey hostKey;
    {
      // The context ends the handshake by shutting the socket down under it.
      const tool::Context::Callback stop(ctx.Token(), [fd] { shutdown(fd, SHUT_RDWR); });
      if (ssh_connect(session) != SSH_OK) throw Error(std::string("SSH handshake failed: ") + ssh_get_error(session));
      hostKey = ReadHostKey(session);
      if (node.hostKeyFingerprint && *node.hostKeyFingerprint != hostKey.fingerprint)
        throw Error(ErrHostKeyMismatch, "The host key of node " + node.name + " has changed: pinned " +
                                            *node.hostKeyFingerprint + ", presented " + hostKey.fingerprint);
      // The null user name makes libssh use the one set in the options. Anything but full success
      // is refused, including a server that wants a further login step.
      const int auth = key ? ssh_userauth_publickey(session, nullptr, key.get())
                           : ssh_userauth_password(session, nullptr, node.credentialPassword.value_or("").c_str());
      if (auth != SSH_AUTH_SUCCESS)
        throw Error(std::string("SSH authentication failed: ") + (auth == SSH_AUTH_DENIED ? "access denied" : ssh_get_error(session)));
    }
    return std::make_unique<SshClient>(*this, std::move(connection), std::move(hostKey.fingerprint), std::move(hostKey.entry));
  } catch (const std::exception&) {
    // The locals of the try block are already destroyed here, so the connection is gone before its
    // ticket is free again. Whatever failed, an ended context turns it into "Aborted".
    sshConnectionPool.ReleaseTicket();
    if (ctx.Done()) throw Error(ErrAborted);
    throw;
  }
}

}  // namespace quarvel::sshManager
