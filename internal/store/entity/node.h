#pragma once
// Rows of the node and node_tag tables, of the node list, and of a node joined with its effective
// credential (its own, else its node source's).
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/nodes.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/entity/secret_functions.h"

namespace quarvel::entity {

struct NodeEntity {
  model::NodeId NodeId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::NodeSourceId NodeSourceId;
  std::string Name;
  model::OsFamily OsFamily;
  model::ConnectionProtocolType ConnectionProtocolType;
  std::optional<model::WinrmAuthType> WinrmAuthType;
  std::optional<bool> WinrmIgnoreSslCert;
  std::optional<std::string> Username;
  std::optional<std::string> Hostname;
  std::optional<std::int64_t> Port;
  std::optional<std::string> CredentialId;
  std::optional<std::string> HostKeyFingerprint;  // pinned at the first SSH contact

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_id", e.NodeId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("node_source_id", e.NodeSourceId);
    v("name", e.Name);
    v("os_family", e.OsFamily);
    v("connection_protocol_type", e.ConnectionProtocolType);
    v("winrm_auth_type", e.WinrmAuthType);
    v("winrm_ignore_ssl_cert", e.WinrmIgnoreSslCert);
    v("username", e.Username);
    v("hostname", e.Hostname);
    v("port", e.Port);
    v("credential_id", e.CredentialId);
    v("host_key_fingerprint", e.HostKeyFingerprint);
  }

  // Only the section of the node's own protocol; tagNames is left to the caller (ReadNodeTags).
  model::Node Fill() const;
  // Name, OS family, protocol and its section's columns (the other protocol's columns keep their
  // values), then the node's own credential. Id, timestamps, source and tags stay.
  void LoadEdit(const model::NodeEdit* x);
  // The same from a node source's entry, without touching the credential: a synchronised node
  // uses its source's credential. The pinned host key stays while the host and port do.
  void LoadExternal(const model::ExternalNode* x);

 private:
  void LoadConnection(const std::string& name, const model::OsFamily& osFamily,
                      const model::ConnectionProtocolType& protocol,
                      const std::optional<model::SshConnectionProtocol>& ssh,
                      const std::optional<model::WinrmConnectionProtocol>& winrm);
};

struct NodeTagEntity {
  model::NodeId NodeId;
  std::int64_t CreationTs = 0;
  std::string TagName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_id", e.NodeId);
    v("creation_ts", e.CreationTs);
    v("tag_name", e.TagName);
  }
};

struct NodeReportEntity {
  model::NodeId NodeId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::NodeSourceId NodeSourceId;
  std::string NodeSourceName;
  std::string Name;
  JsonStringList JsonTagNameList;
  model::OsFamily OsFamily;
  model::ConnectionProtocolType ConnectionProtocolType;
  std::optional<std::string> Username;
  std::optional<std::string> Hostname;
  std::optional<std::string> CredentialId;
  std::optional<std::string> CredentialName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_id", e.NodeId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("node_source_id", e.NodeSourceId);
    v("node_source_name", e.NodeSourceName);
    v("name", e.Name);
    v("json_tag_name_list", e.JsonTagNameList);
    v("os_family", e.OsFamily);
    v("connection_protocol_type", e.ConnectionProtocolType);
    v("username", e.Username);
    v("hostname", e.Hostname);
    v("credential_id", e.CredentialId);
    v("credential_name", e.CredentialName);
  }

  model::NodeReport Fill() const;
};

// A node with its effective credential. The node's columns are NULL only where the node is
// joined optionally (the SSH tunnel node of a database).
struct NodeWithCredentialEntity {
  std::optional<model::NodeId> NodeId;
  std::optional<std::string> NodeName;
  std::optional<std::string> HostKeyFingerprint;
  std::optional<model::OsFamily> OsFamily;
  std::optional<model::ConnectionProtocolType> ConnectionProtocolType;
  std::optional<model::WinrmAuthType> WinrmAuthType;
  std::optional<bool> WinrmIgnoreSslCert;
  std::optional<std::string> Username;
  std::optional<std::string> Hostname;
  std::optional<std::int64_t> Port;
  std::optional<std::string> CredentialId;
  std::optional<model::CredentialType> CredentialType;
  std::optional<EncryptedSecret> EncryptedCredentialPassword;
  std::optional<EncryptedSecret> EncryptedCredentialPrivateKey;
  std::optional<EncryptedSecret> EncryptedCredentialPassphrase;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("node_id", e.NodeId);
    v("node_name", e.NodeName);
    v("host_key_fingerprint", e.HostKeyFingerprint);
    v("os_family", e.OsFamily);
    v("connection_protocol_type", e.ConnectionProtocolType);
    v("winrm_auth_type", e.WinrmAuthType);
    v("winrm_ignore_ssl_cert", e.WinrmIgnoreSslCert);
    v("username", e.Username);
    v("hostname", e.Hostname);
    v("port", e.Port);
    v("credential_id", e.CredentialId);
    v("credential_type", e.CredentialType);
    v("encrypted_credential_password", e.EncryptedCredentialPassword);
    v("encrypted_credential_private_key", e.EncryptedCredentialPrivateKey);
    v("encrypted_credential_passphrase", e.EncryptedCredentialPassphrase);
  }

  // Decrypts each secret that is not NULL (password, private key, passphrase, in that order); the
  // first error of decrypt ends the mapping with that error.
  model::NodeWithCredential Fill(const DecryptFunc& decrypt) const;
};

// The connection section of a node's protocol from its columns (a NULL text gives "", a NULL port
// 0); another protocol value sets neither section.
void FillConnectionProtocol(const model::ConnectionProtocolType& protocol, const std::optional<model::WinrmAuthType>& winrmAuthType,
                            const std::optional<bool>& winrmIgnoreSslCert, const std::optional<std::string>& username,
                            const std::optional<std::string>& hostname, const std::optional<std::int64_t>& port,
                            std::optional<model::SshConnectionProtocol>& ssh,
                            std::optional<model::WinrmConnectionProtocol>& winrm);

// The effective credential of a node: its id and type, and each stored secret that is not NULL
// decrypted (a NULL secret stays absent and is never decrypted).
void FillNodeCredential(const DecryptFunc& decrypt, const std::optional<std::string>& credentialId,
                        const std::optional<model::CredentialType>& credentialType, const std::optional<EncryptedSecret>& password,
                        const std::optional<EncryptedSecret>& privateKey, const std::optional<EncryptedSecret>& passphrase,
                        model::NodeWithCredential& node);

}  // namespace quarvel::entity
