#pragma once
// What the engine files of this folder share; not for use outside it.
#include <memory>
#include <string>
#include <string_view>

#include "internal/sqlConnector/connector.h"

namespace quarvel::sqlConnector {

std::unique_ptr<Connection> ConnectPostgresql(const tool::Context& ctx, const Endpoint& endpoint, const MessageSink& sink);
std::unique_ptr<Connection> ConnectMariadb(const tool::Context& ctx, Engine engine, const Endpoint& endpoint,
                                           const MessageSink& sink);

// Waits until the socket is readable (read) and/or writable (write), the timeout (milliseconds,
// negative: none) passes, or the context ends (throws ErrAborted). False on the timeout.
bool WaitSocket(const tool::Context& ctx, int fd, bool read, bool write, int timeoutMs = -1);

// "<engine> at <host>:<port>: <cause>", the text of every connection error.
std::string ConnectionError(Engine engine, const Endpoint& endpoint, std::string_view cause);

// "2024-01-02 03:04:05.5+01" or "2024-01-02T03:04:05" (no offset: UTC) as RFC 3339 text with the
// fraction's trailing zeros dropped; empty when the text is not such a time.
std::string Rfc3339(std::string_view text);

}  // namespace quarvel::sqlConnector
