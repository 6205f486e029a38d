#pragma once
// Inside the SSH manager only: the library's session of one connection, and the wake-up of a wait
// when a context ends.
#include <libssh/libssh.h>

#include <memory>

#include "internal/tool/context.h"

namespace quarvel::sshManager {

struct Connection {
  ssh_session session = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Disconnects (which closes the socket) and frees the session.
  ~Connection();
};

// An eventfd that becomes readable when the context ends.
class ContextSignal {
 public:
  explicit ContextSignal(const tool::Context& ctx);
  ~ContextSignal();
  ContextSignal(const ContextSignal&) = delete;
  ContextSignal& operator=(const ContextSignal&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<tool::Context::Callback> callback_;  // ended before the descriptor closes
};

}  // namespace quarvel::sshManager
