#include "internal/store/credential.h"

#include "internal/store/binding.h"

namespace quarvel::store {
namespace {

std::string Conditions(const model::CredentialFilter& filter, Params& params) {
  std::string sql = "WHERE 1>0 ";
  if (filter.credentialId) {
    params.Set("credential_id", *filter.credentialId);
    sql += "AND k.credential_id = :credential_id ";
  }
  return sql;
}

}  // namespace

std::vector<entity::CredentialReportEntity> ReadCredentialReportEntities(Store& s, Tx* tx, const model::CredentialFilter& filter) {
  Params params;
  std::string sql = "SELECT k.credential_id, k.credential_type, k.name FROM credential k " + Conditions(filter, params) +
                    "ORDER BY k.name ASC " + s.Paging(filter.limit, filter.offset, params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::CredentialReportEntity>(t, sql, params); });
}

std::int64_t ReadCredentialReportEntityCount(Store& s, Tx* tx, const model::CredentialFilter& filter) {
  Params params;
  const std::string sql = "SELECT count(*) FROM credential k " + Conditions(filter, params);
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, params, "Unable to retrieve credential count"); });
}

entity::CredentialEntity ReadCredentialEntity(Store& s, Tx* tx, const model::CredentialId& id) {
  return s.Read(tx, [&](Tx& t) {
    return NamedGet<entity::CredentialEntity>(t,
                                              "SELECT credential_id, creation_ts, update_ts, credential_type, name, "
                                              "encrypted_password, encrypted_private_key, encrypted_passphrase "
                                              "FROM credential WHERE credential_id = :credential_id",
                                              {{"credential_id", id}});
  });
}

void CreateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "INSERT INTO credential (credential_id, creation_ts, update_ts, credential_type, name, "
               "encrypted_password, encrypted_private_key, encrypted_passphrase) VALUES (:credential_id, :creation_ts, "
               ":update_ts, :credential_type, :name, :encrypted_password, :encrypted_private_key, :encrypted_passphrase)",
               e);
  });
}

void UpdateCredentialEntity(Store& s, Tx* tx, const entity::CredentialEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "UPDATE credential SET name = :name, encrypted_password = :encrypted_password, "
               "encrypted_private_key = :encrypted_private_key, encrypted_passphrase = :encrypted_passphrase, "
               "update_ts = :update_ts WHERE credential_id = :credential_id",
               e);
  });
}

void DeleteCredentialEntity(Store& s, Tx* tx, const model::CredentialId& id) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM credential WHERE credential_id = :credential_id", {{"credential_id", id}}); });
}

}  // namespace quarvel::store
