#pragma once
// Rows of the database and database_tag tables, of the database list, and of a database joined
// with its SSH tunnel node and that node's effective credential.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/databases.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/entity/node.h"
#include "internal/store/entity/secret_functions.h"

namespace quarvel::entity {

struct DatabaseEntity {
  model::DatabaseId DatabaseId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::DatabaseType DatabaseType;
  std::string Name;
  bool SshTunnelFg = false;
  std::optional<std::string> SshTunnelNodeName;
  std::optional<std::string> DatabaseHost;
  std::optional<std::int64_t> DatabasePort;
  std::optional<std::string> DatabaseUser;
  std::optional<EncryptedSecret> EncryptedDatabasePassword;
  std::optional<std::string> DatabaseDbname;
  std::optional<std::string> DatabaseServiceName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("database_id", e.DatabaseId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("database_type", e.DatabaseType);
    v("name", e.Name);
    v("ssh_tunnel_fg", e.SshTunnelFg);
    v("ssh_tunnel_node_name", e.SshTunnelNodeName);
    v("database_host", e.DatabaseHost);
    v("database_port", e.DatabasePort);
    v("database_user", e.DatabaseUser);
    v("encrypted_database_password", e.EncryptedDatabasePassword);
    v("database_dbname", e.DatabaseDbname);
    v("database_service_name", e.DatabaseServiceName);
  }

  // The section of the row's kind, without password; tagNames is left to the caller
  // (ReadDatabaseTags).
  model::Database Fill() const;
  // Name, tunnel and the edit's section of the row's kind (already set in the record). The id,
  // timestamps, kind and password are the caller's.
  void LoadEdit(const model::DatabaseEdit* x);
};

struct DatabaseTagEntity {
  model::DatabaseId DatabaseId;
  std::int64_t CreationTs = 0;
  std::string TagName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("database_id", e.DatabaseId);
    v("creation_ts", e.CreationTs);
    v("tag_name", e.TagName);
  }
};

struct DatabaseReportEntity {
  model::DatabaseId DatabaseId;
  model::DatabaseType DatabaseType;
  std::string Name;
  JsonStringList JsonTagNameList;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("database_id", e.DatabaseId);
    v("database_type", e.DatabaseType);
    v("name", e.Name);
    v("json_tag_name_list", e.JsonTagNameList);
  }

  model::DatabaseReport Fill() const;
};

struct DatabaseWithCredentialEntity {
  model::DatabaseId DatabaseId;
  model::DatabaseType DatabaseType;
  bool SshTunnelFg = false;
  std::optional<std::string> DatabaseHost;
  std::optional<std::int64_t> DatabasePort;
  std::optional<std::string> DatabaseUser;
  std::optional<EncryptedSecret> EncryptedDatabasePassword;
  std::optional<std::string> DatabaseDbname;
  std::optional<std::string> DatabaseServiceName;
  // The tunnel node and its effective credential: all NULL when no SSH node bears the tunnel node name.
  NodeWithCredentialEntity TunnelNode;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("database_id", e.DatabaseId);
    v("database_type", e.DatabaseType);
    v("ssh_tunnel_fg", e.SshTunnelFg);
    v("database_host", e.DatabaseHost);
    v("database_port", e.DatabasePort);
    v("database_user", e.DatabaseUser);
    v("encrypted_database_password", e.EncryptedDatabasePassword);
    v("database_dbname", e.DatabaseDbname);
    v("database_service_name", e.DatabaseServiceName);
    NodeWithCredentialEntity::Columns(e.TunnelNode, v);
  }

  // The section of the row's kind with the decrypted password (a NULL password is the empty
  // text, not decrypted), and the tunnel node with its decrypted credential when one was joined.
  // The first error of decrypt ends the mapping with that error.
  model::DatabaseWithCredential Fill(const DecryptFunc& decrypt) const;
};

}  // namespace quarvel::entity
