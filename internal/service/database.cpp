/*
 * Checks and stores target-database definitions with their tags, reads them back and tries a
 * connection to them. Create and update both go through CheckEdit, which normalises the edit in
 * place and hands the plain password back separately, so that it is encrypted before the write
 * transaction opens. The row and its tags are then written in one transaction, and WithTags joins
 * them again for the answer. The ping goes another way: it reads the row with its credentials,
 * decrypts them and opens a real connection under a time limit.
 */
#include "internal/service/database.h"

#include <chrono>

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/sql_database.h"
#include "internal/store/database.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The checks work on the trimmed copy: " #a" is refused because it becomes "#a", while " a#b " is
// accepted and returned as "a#b". The emptiness test comes first because front() needs at least
// one character.
std::string CheckedName(const std::string& name) {
  std::string trimmed(tool::TrimSpace(name));
  if (trimmed.empty()) throw Error(ErrDatabaseNameEmpty);
  if (trimmed.find(' ') != std::string::npos || trimmed.front() == '#')
    throw Error(ErrDatabaseNameCannotContainSpacesOrStart);
  CheckNameSize("name", trimmed);
  return trimmed;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a type is added. Mssql shares the return after the switch.
const Sentinel& MissingSection(model::DatabaseType type) {
  switch (type) {
    case model::DatabaseType::Mysql:
      return ErrMissingMySQLDatabaseDetails;
    case model::DatabaseType::Mariadb:
      return ErrMissingMariaDBDatabaseDetails;
    case model::DatabaseType::Postgresql:
      return ErrMissingPostgreSQLDatabaseDetails;
    case model::DatabaseType::Oracle:
      return ErrMissingOracleDatabaseDetails;
    case model::DatabaseType::Mssql:
    case model::DatabaseType::Unknown:
      break;
  }
  return ErrMissingMicrosoftSQLServerDatabaseDetails;
}

// The name, the section of the type (host and user trimmed) and the tunnel node name, checked in
// place; gives the section's password (absent: keep the stored one).
std::optional<std::string> CheckEdit(model::DatabaseType type, model::DatabaseEdit& edit, bool creation) {
  edit.name = CheckedName(edit.name);
  std::optional<std::string> password;
  // The lambda is generic because the sections are separate optional members; only the one
  // belonging to the type is passed in, so a filled section of another type does not help.
  model::WithDatabaseSection(type, edit, [&](auto& section) {
    if (!section) throw Error(MissingSection(type));
    // Trimmed before the emptiness test, so that a host of blanks counts as empty; the user is
    // treated alike.
    section->host = std::string(tool::TrimSpace(section->host));
    if (section->host.empty()) throw Error(ErrDatabaseHostEmpty);
    section->user = std::string(tool::TrimSpace(section->user));
    if (section->user.empty()) throw Error(ErrDatabaseUserEmpty);
    if (section->port == 0) throw Error(ErrDatabasePortEmpty);
    // An absent password is an error at creation alone. A present but empty one passes here and is
    // stored as a password like any other.
    if (creation && !section->password) throw Error(ErrDatabasePasswordUndefined);
    CheckNameSize("host", section->host);
    CheckNameSize("user", section->user);
    CheckTextSize("password", section->password);
    password = section->password;
  });
  for (const std::string& tag : edit.tagNames) CheckNameSize("tagNames", tag);
  // Without the tunnel flag a node name sent along is dropped, so the row never names a node that
  // is not in use.
  if (!edit.sshTunnelFg) edit.sshTunnelNodeName.reset();
  else if (edit.sshTunnelNodeName) edit.sshTunnelNodeName = std::string(tool::TrimSpace(*edit.sshTunnelNodeName));
  return password;
}

// Tags take the row's creation time, not the current time, so those rewritten by an update still
// carry the CreationTs of their database.
void WriteTags(Service& s, store::Tx* tx, const entity::DatabaseEntity& row, const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) store::CreateDatabaseTagEntity(s.store, tx, {row.DatabaseId, row.CreationTs, tag});
}

// Create and update pass the tags in the order of the request, the reads in the order the store
// returns, so a creation with b, a answers b, a while a later read gives a, b.
model::Database WithTags(const entity::DatabaseEntity& row, std::vector<std::string> tags) {
  model::Database database = row.Fill();
  database.tagNames = std::move(tags);
  return database;
}

}  // namespace

model::DatabaseReportBundle ReadDatabaseReportBundle(Service& s, const tool::Context& ctx, const model::DatabaseFilter& filter) {
  tool::TimeTrack track("ReadDatabaseReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadDatabaseReportEntities(s.store, ctx, tx.get(), filter);
  // The count is passed as a callable, which leaves it to MakeBundle whether the second query
  // runs.
  return MakeBundle<model::DatabaseReportBundle>(
      filter, rows, [&] { return store::ReadDatabaseReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::DatabaseReport ReadDatabaseReport(Service& s, const tool::Context& ctx, const model::DatabaseId& databaseId) {
  tool::TimeTrack track("ReadDatabaseReport", s.log);
  model::DatabaseFilter filter;
  filter.databaseId = databaseId;
  const auto rows = store::ReadDatabaseReportEntities(s.store, ctx, nullptr, filter);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Database ReadDatabase(Service& s, const tool::Context& ctx, const model::DatabaseId& databaseId) {
  tool::TimeTrack track("ReadDatabase", s.log);
  const auto tx = s.store.BeginRoTxn();
  const entity::DatabaseEntity row = store::ReadDatabaseEntity(s.store, ctx, tx.get(), databaseId);
  // An unknown id has already thrown at the row's read, so an empty list here means a database
  // without tags.
  return WithTags(row, store::ReadDatabaseTags(s.store, tx.get(), databaseId));
}

model::Database CreateDatabase(Service& s, model::DatabaseNew database) {
  tool::TimeTrack track("CreateDatabase", s.log);
  // Comes before any write, so a refused definition leaves nothing behind. LoadEdit below then
  // copies the values already trimmed.
  const std::optional<std::string> password = CheckEdit(database.databaseType, database, true);
  entity::DatabaseEntity row;
  row.DatabaseId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.DatabaseType = database.databaseType;
  row.LoadEdit(&database);
  if (password) row.EncryptedDatabasePassword = EncryptSecretOrWarn(s, *password, "Unable to encrypt database password");
  const auto tx = s.store.BeginTxn();
  store::CreateDatabaseEntity(s.store, tx.get(), row);
  WriteTags(s, tx.get(), row, database.tagNames);
  tx->Commit();
  return WithTags(row, database.tagNames);
}

model::Database UpdateDatabase(Service& s, const model::DatabaseId& databaseId, model::DatabaseEdit edit) {
  tool::TimeTrack track("UpdateDatabase", s.log);
  // CheckEdit checks the name again, but this call refuses a bad one before the store is read,
  // even for an unknown id.
  edit.name = CheckedName(edit.name);
  // This first read serves only to learn the type, which CheckEdit needs to choose the section.
  // The row to change is read again inside the write transaction, so that it is not built from
  // this earlier state.
  const model::DatabaseType type = store::ReadDatabaseEntity(s.store, tool::Context::Background(), nullptr, databaseId).DatabaseType;
  const std::optional<std::string> password = CheckEdit(type, edit, false);
  std::optional<entity::EncryptedSecret> encrypted;
  if (password) encrypted = EncryptSecretOrWarn(s, *password, "Unable to encrypt database password");
  const auto tx = s.store.BeginTxn();
  entity::DatabaseEntity row = store::ReadDatabaseEntity(s.store, tool::Context::Background(), tx.get(), databaseId);
  row.LoadEdit(&edit);
  // Without a new password the encrypted value just read from the row stays in place.
  if (encrypted) row.EncryptedDatabasePassword = encrypted;
  row.UpdateTs = tool::NowNs();
  store::UpdateDatabaseEntity(s.store, tx.get(), row);
  // Tags are replaced as a whole, so an edit with an empty list clears them.
  store::DeleteDatabaseTagEntities(s.store, tx.get(), databaseId);
  WriteTags(s, tx.get(), row, edit.tagNames);
  tx->Commit();
  return WithTags(row, edit.tagNames);
}

model::Database DeleteDatabase(Service& s, const model::DatabaseId& databaseId) {
  tool::TimeTrack track("DeleteDatabase", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::DatabaseEntity row = store::ReadDatabaseEntity(s.store, tool::Context::Background(), tx.get(), databaseId);
  // The answer is put together before the delete, while the tags can still be read.
  model::Database database = WithTags(row, store::ReadDatabaseTags(s.store, tx.get(), databaseId));
  store::DeleteDatabaseEntity(s.store, tx.get(), databaseId);
  tx->Commit();
  return database;
}

void PingDatabase(Service& s, const model::DatabaseId& databaseId) {
  tool::TimeTrack track("PingDatabase", s.log);
  const entity::DatabaseWithCredentialEntity row = store::ReadDatabaseWithCredentialEntity(s.store, nullptr, databaseId);
  model::DatabaseWithCredential database;
  try {
    database = row.Fill([&s](const entity::EncryptedSecret& stored) { return DecryptSecret(s, stored); });
  } catch (const std::exception& e) {
    s.log.Error("Unable to read database or node credential secret",
                {{"database_id", databaseId}, {"node_id", row.TunnelNode.NodeId.value_or("")}, {"error", e}});
    // Rethrown as it is, not as ErrNotPingableDatabase: a secret that cannot be decrypted says
    // nothing about whether the server answers.
    throw;
  }
  // The 10 seconds start after the row is read and decrypted, so they cover the connection and the
  // ping alone.
  const tool::Context ctx = tool::Context::WithTimeout(tool::Context::Background(), std::chrono::seconds(10));
  try {
    // Opening the connection is inside the try as well, so an unknown tunnel node or a refused
    // login is reported like a failed ping.
    const std::unique_ptr<GenericDatabase> db = NewDatabase(s, ctx, database, nullptr);
    db->Handle().Ping(db->Ctx());
  } catch (const std::exception&) {
    // The context is asked, not the exception, so once the time is up the caller gets the same
    // text whatever error the driver raised.
    if (ctx.EndCause() == tool::Context::Cause::DeadlineExceeded)
      throw ErrNotPingableDatabase(std::make_exception_ptr(Error("no answer within 10 seconds")));
    throw ErrNotPingableDatabase(std::current_exception());
  }
}

}  // namespace quarvel::service
