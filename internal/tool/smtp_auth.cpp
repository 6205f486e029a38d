/*
 * Picks an SMTP login mechanism and answers the server's challenges. Start checks encryption and
 * host name before any credential is given out, then stores the mechanism; Next relies on that
 * stored choice, so Start has to come first.
 */
#include "internal/tool/smtp_auth.h"

#include <algorithm>

#include "internal/service/serviceerror/error.h"

namespace quarvel::tool {

std::pair<std::string, std::string> PlainOrLoginAuth::Start(const SmtpServerInfo& server) {
  if (!server.tls && server.name != "localhost" && server.name != "127.0.0.1" && server.name != "::1")
    throw Error("unencrypted connection");
  if (server.name != host_) throw Error("wrong host name");
  if (std::find(server.auth.begin(), server.auth.end(), "PLAIN") != server.auth.end()) {
    authMethod_ = "PLAIN";
    std::string response;
    // With user u and password p this gives four bytes: NUL, u, NUL, p. The empty part before the
    // first NUL is the authorization identity.
    response += '\0';
    response += username_;
    response += '\0';
    response += password_;
    return {authMethod_, response};
  }
  authMethod_ = "LOGIN";
  return {authMethod_, ""};
}

std::optional<std::string> PlainOrLoginAuth::Next(const std::string& challenge, bool more) {
  if (!more) return std::nullopt;
  if (authMethod_ == "PLAIN") throw Error("unexpected server challenge");
  if (challenge == "Username:") return username_;
  if (challenge == "Password:") return password_;
  throw Error("unexpected server challenge: " + challenge);
}

}  // namespace quarvel::tool
