/*
 * Translates node rows to API nodes and loads requests into them, with the connection stored as
 * flat columns but exposed as one section per protocol. Both Fill methods that return a section
 * share FillConnectionProtocol, and both Load methods share LoadConnection, so a new protocol
 * needs a branch in each of these two helpers. Secrets are decrypted only on the path that builds
 * a node with its credential; the plain node and the list row carry no more than the credential id
 * and, in the list, its name.
 */
#include "internal/store/entity/node.h"

namespace quarvel::entity {

// Sets at most one output and never clears the other, so both must be empty on entry; the callers
// here pass sections of a record they have just created.
void FillConnectionProtocol(const model::ConnectionProtocolType& protocol, const std::optional<model::WinrmAuthType>& winrmAuthType,
                            const std::optional<bool>& winrmIgnoreSslCert, const std::optional<std::string>& username,
                            const std::optional<std::string>& hostname, const std::optional<std::int64_t>& port,
                            std::optional<model::SshConnectionProtocol>& ssh,
                            std::optional<model::WinrmConnectionProtocol>& winrm) {
  if (protocol == model::ConnectionProtocolType::Ssh) {
    // The fingerprint is not among the arguments, so the section starts without one and
    // NodeEntity::Fill adds it afterwards.
    ssh = model::SshConnectionProtocol{username.value_or(""), hostname.value_or(""), port.value_or(0), std::nullopt};
  } else if (protocol == model::ConnectionProtocolType::Winrm) {
    // The user name is passed on as an optional, so a NULL stays absent here, whereas the SSH
    // section turns it into a text. A row with port 5986 and a NULL winrm_ignore_ssl_cert gives
    // port 5986 and ignoreSslCert false.
    winrm = model::WinrmConnectionProtocol{winrmAuthType.value_or(model::WinrmAuthType::Unknown), winrmIgnoreSslCert.value_or(false), username,
                                           hostname.value_or(""), port.value_or(0)};
  }
}

void FillNodeCredential(const DecryptFunc& decrypt, const std::optional<std::string>& credentialId,
                        const std::optional<model::CredentialType>& credentialType, const std::optional<EncryptedSecret>& password,
                        const std::optional<EncryptedSecret>& privateKey, const std::optional<EncryptedSecret>& passphrase,
                        model::NodeWithCredential& node) {
  node.credentialId = credentialId;
  node.credentialType = credentialType;
  // The test is for presence, not content: any stored value goes to decrypt. If decrypt throws,
  // the exception leaves with the later secrets unread and node only partly filled.
  if (password) node.credentialPassword = decrypt(*password);
  if (privateKey) node.credentialPrivateKey = decrypt(*privateKey);
  if (passphrase) node.credentialPassphrase = decrypt(*passphrase);
}

model::Node NodeEntity::Fill() const {
  model::Node x;
  x.nodeId = NodeId;
  x.creationTs = CreationTs;
  x.updateTs = UpdateTs;
  x.nodeSourceId = NodeSourceId;
  x.name = Name;
  x.osFamily = OsFamily;
  x.connectionProtocolType = ConnectionProtocolType;
  FillConnectionProtocol(ConnectionProtocolType, WinrmAuthType, WinrmIgnoreSslCert, Username, Hostname, Port,
                         x.sshConnectionProtocol, x.winrmConnectionProtocol);
  // Runs after the section has been built, because there is nothing to attach the fingerprint to
  // before that; a WinRM node leaves it out of the record.
  if (x.sshConnectionProtocol) x.sshConnectionProtocol->hostKeyFingerprint = HostKeyFingerprint;
  x.credentialId = CredentialId;
  return x;
}

// Name, OS family and protocol are overwritten in every case, the connection columns only when the
// section matching protocol is present. A section given for the other protocol is ignored.
void NodeEntity::LoadConnection(const std::string& name, const model::OsFamily& osFamily,
                                const model::ConnectionProtocolType& protocol,
                                const std::optional<model::SshConnectionProtocol>& ssh,
                                const std::optional<model::WinrmConnectionProtocol>& winrm) {
  Name = name;
  OsFamily = osFamily;
  ConnectionProtocolType = protocol;
  // The caller has checked that the section of the protocol is there; without it the
  // connection columns stay as they were.
  if (protocol == model::ConnectionProtocolType::Ssh && ssh) {
    Username = ssh->username;
    Hostname = ssh->hostname;
    Port = ssh->port;
  } else if (protocol == model::ConnectionProtocolType::Winrm && winrm) {
    // The two WinRM-only columns are written in this branch alone, so they survive a switch to
    // SSH, while user name, host and port are shared by both protocols and get replaced.
    WinrmAuthType = winrm->authType;
    WinrmIgnoreSslCert = winrm->ignoreSslCert;
    Username = winrm->username;
    Hostname = winrm->hostname;
    Port = winrm->port;
  }
}

void NodeEntity::LoadEdit(const model::NodeEdit* x) {
  if (x == nullptr) return;
  LoadConnection(x->name, x->osFamily, x->connectionProtocolType, x->sshConnectionProtocol, x->winrmConnectionProtocol);
  // Assigned even when the request has none, which removes the node's own credential.
  CredentialId = x->credentialId;
}

void NodeEntity::LoadExternal(const model::ExternalNode* x) {
  if (x == nullptr) return;
  // LoadConnection overwrites these three fields, so the old values are copied first. For example,
  // a row at port 22 loaded with the same host and port 2222 differs in port and loses its
  // fingerprint, while an entry that changes only the name keeps it.
  const auto hostname = Hostname;
  const auto port = Port;
  const auto protocol = ConnectionProtocolType;
  LoadConnection(x->name, x->osFamily, x->connectionProtocolType, x->sshConnectionProtocol, x->winrmConnectionProtocol);
  // Another address is another machine: its key is pinned anew at its next contact.
  if (hostname != Hostname || port != Port || protocol != ConnectionProtocolType) HostKeyFingerprint.reset();
}

model::NodeReport NodeReportEntity::Fill() const {
  // Positional, so the order must match model::NodeReport. A NULL tag list becomes an empty
  // vector, which the client sees as a node without tags.
  return model::NodeReport{NodeId,
                           CreationTs,
                           UpdateTs,
                           NodeSourceId,
                           NodeSourceName,
                           Name,
                           JsonTagNameList.value_or(std::vector<std::string>{}),
                           OsFamily,
                           ConnectionProtocolType,
                           Username,
                           Hostname,
                           CredentialId,
                           CredentialName};
}

model::NodeWithCredential NodeWithCredentialEntity::Fill(const DecryptFunc& decrypt) const {
  model::NodeWithCredential x;
  // An optional join can leave the node's columns NULL; id and name then fall back to a text, OS
  // family and protocol to Unknown. With protocol Unknown, the next helper sets neither section.
  x.nodeId = NodeId.value_or("");
  x.name = NodeName.value_or("");
  x.hostKeyFingerprint = HostKeyFingerprint;
  x.osFamily = OsFamily.value_or(model::OsFamily::Unknown);
  x.connectionProtocolType = ConnectionProtocolType.value_or(model::ConnectionProtocolType::Unknown);
  FillConnectionProtocol(x.connectionProtocolType, WinrmAuthType, WinrmIgnoreSslCert, Username, Hostname, Port,
                         x.sshConnectionProtocol, x.winrmConnectionProtocol);
  FillNodeCredential(decrypt, CredentialId, CredentialType, EncryptedCredentialPassword, EncryptedCredentialPrivateKey,
                     EncryptedCredentialPassphrase, x);
  return x;
}

}  // namespace quarvel::entity
