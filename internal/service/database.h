#pragma once
// Target-database definitions: the connections on which SQL_SCRIPT and SQL_REPORT tasks run,
// global, selected by name and tag through database set filters. The password is encrypted before
// it is stored and never read back. The type is fixed at creation; an update without a password
// keeps the stored one. No caller is checked here: the API opens the reads to every signed-in
// user and the writes and the ping to administrators.
#include "apiV1/modelV1/databases.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Sorted by name.
model::DatabaseReportBundle ReadDatabaseReportBundle(Service& s, const tool::Context& ctx, const model::DatabaseFilter& filter);
model::DatabaseReport ReadDatabaseReport(Service& s, const tool::Context& ctx, const model::DatabaseId& databaseId);
model::Database ReadDatabase(Service& s, const tool::Context& ctx, const model::DatabaseId& databaseId);
model::Database CreateDatabase(Service& s, model::DatabaseNew database);
model::Database UpdateDatabase(Service& s, const model::DatabaseId& databaseId, model::DatabaseEdit edit);
// Tasks and projects that name it keep the name; past sub-executions keep its id.
model::Database DeleteDatabase(Service& s, const model::DatabaseId& databaseId);
// Connects (through the tunnel node when set) and pings within 10 seconds; a failure to connect or
// ping is ErrNotPingableDatabase with its cause.
void PingDatabase(Service& s, const model::DatabaseId& databaseId);

}  // namespace quarvel::service
