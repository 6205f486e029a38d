/*
 * Copies database rows into read records and edits back into rows. The nullable connection columns
 * are shared by the database kinds, and WithDatabaseSection picks the section they belong to from
 * DatabaseType. EmplaceSection fills that section for both Fill methods that need one, and the
 * credential variant then adds the decrypted password through the returned reference.
 */
#include "internal/store/entity/database.h"

#include "internal/store/entity/node.h"

namespace quarvel::entity {
namespace {

// Emplaces the section from the connection columns (NULL text as "", NULL port as 0).
template <class Section>
Section& EmplaceSection(std::optional<Section>& section, const std::optional<std::string>& host,
                        const std::optional<std::int64_t>& port, const std::optional<std::string>& user,
                        const std::optional<std::string>& dbname, const std::optional<std::string>& serviceName) {
  Section& s = section.emplace();
  s.host = host.value_or("");
  s.port = port.value_or(0);
  s.user = user.value_or("");
  // Decided at compile time by the section's type: one with serviceName never reads the dbname
  // column, and the reverse.
  if constexpr (requires { s.serviceName; }) s.serviceName = serviceName.value_or("");
  else s.dbname = dbname.value_or("");
  return s;
}

}  // namespace

model::Database DatabaseEntity::Fill() const {
  model::Database x;
  x.databaseId = DatabaseId;
  x.creationTs = CreationTs;
  x.updateTs = UpdateTs;
  x.databaseType = DatabaseType;
  x.name = Name;
  x.sshTunnelFg = SshTunnelFg;
  x.sshTunnelNodeName = SshTunnelNodeName;
  model::WithDatabaseSection(DatabaseType, x, [&](auto& section) {
    EmplaceSection(section, DatabaseHost, DatabasePort, DatabaseUser, DatabaseDbname, DatabaseServiceName);
  });
  return x;
}

void DatabaseEntity::LoadEdit(const model::DatabaseEdit* x) {
  if (x == nullptr) return;
  Name = x->name;
  SshTunnelFg = x->sshTunnelFg;
  SshTunnelNodeName = x->sshTunnelNodeName;
  // The caller has checked that the edit carries the section of the row's kind.
  model::WithDatabaseSection(DatabaseType, *x, [&](const auto& section) {
    // Without the section the connection columns keep their values, although name and tunnel are
    // already replaced.
    if (!section) return;
    DatabaseHost = section->host;
    DatabasePort = section->port;
    DatabaseUser = section->user;
    if constexpr (requires { section->serviceName; }) {
      DatabaseServiceName = section->serviceName;
      // Clears the column that this kind does not use, so no stale value stays in the row.
      DatabaseDbname = std::nullopt;
    } else {
      DatabaseDbname = section->dbname;
      DatabaseServiceName = std::nullopt;
    }
  });
}

model::DatabaseReport DatabaseReportEntity::Fill() const {
  return model::DatabaseReport{DatabaseId, DatabaseType, Name, JsonTagNameList.value_or(std::vector<std::string>{})};
}

model::DatabaseWithCredential DatabaseWithCredentialEntity::Fill(const DecryptFunc& decrypt) const {
  model::DatabaseWithCredential x;
  x.databaseId = DatabaseId;
  x.databaseType = DatabaseType;
  x.sshTunnelFg = SshTunnelFg;
  model::WithDatabaseSection(DatabaseType, x, [&](auto& section) {
    auto& s = EmplaceSection(section, DatabaseHost, DatabasePort, DatabaseUser, DatabaseDbname, DatabaseServiceName);
    // Under AES an empty stored text does not decrypt: a missing password is simply empty.
    s.password = EncryptedDatabasePassword ? decrypt(*EncryptedDatabasePassword) : std::string();
  });
  // NodeId tells whether a node was joined; when it is NULL the record gets no tunnel node, even
  // with sshTunnelFg set.
  if (TunnelNode.NodeId) x.nodeWithCredential = TunnelNode.Fill(decrypt);
  return x;
}

}  // namespace quarvel::entity
