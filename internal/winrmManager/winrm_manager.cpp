/*
 * Turns a node's record into a WinRM client that holds one ticket of the shared pool. Missing
 * sections are refused before the wait for a ticket; the login is judged after it, inside a try
 * that returns the ticket on failure. Once the client exists, its Close is what returns the
 * ticket.
 */
#include "internal/winrmManager/winrm_manager.h"

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"

namespace quarvel::winrmManager {

WinrmManager::WinrmManager(std::int64_t maxConcurrentConnection)
    : log(tool::DefaultLogger().With({"origin", "winrmManager"})), winrmConnectionPool(maxConcurrentConnection) {
  tool::DefaultLogger().Info("Create WINRM Manager");
}

std::unique_ptr<WinrmClient> WinrmManager::NewWinrmClient(const tool::Context& ctx, const model::NodeWithCredential& node) {
  using namespace serviceerror;
  if (!node.credentialType) throw Error(ErrNodeCredentialMissing);
  if (!node.winrmConnectionProtocol) throw Error(ErrNodeWinrmParametersMissing);
  const model::WinrmConnectionProtocol& winrm = *node.winrmConnectionProtocol;

  winrmConnectionPool.ReserveTicketContext(ctx);
  // From here until the client is built, this function owns the ticket.
  try {
    Endpoint endpoint;
    switch (winrm.authType) {
      case model::WinrmAuthType::Ntlm:
        endpoint.authType = tool::HttpAuthType::Ntlm;
        break;
      case model::WinrmAuthType::Basic:
        endpoint.authType = tool::HttpAuthType::Basic;
        break;
      case model::WinrmAuthType::Unknown:
        throw Error(ErrUnknownTransportType);
    }
    if (!winrm.username || winrm.username->empty()) throw Error(ErrUsernameMissing);
    if (*node.credentialType != model::CredentialType::Password) throw Error(ErrPasswordCredentialMissing);
    // An IPv6 literal goes in brackets.
    const std::string host = winrm.hostname.find(':') == std::string::npos ? winrm.hostname : "[" + winrm.hostname + "]";
    endpoint.url = "https://" + host + ":" + std::to_string(winrm.port) + "/wsman";
    endpoint.ignoreSslCert = winrm.ignoreSslCert;
    endpoint.username = *winrm.username;
    // A missing password is sent as an empty one, leaving the refusal to the node.
    endpoint.password = node.credentialPassword.value_or("");
    return std::make_unique<WinrmClient>(*this, std::move(endpoint));
  } catch (const std::exception&) {
    winrmConnectionPool.ReleaseTicket();
    throw;
  }
}

}  // namespace quarvel::winrmManager
