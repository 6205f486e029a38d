#pragma once
// The move of an SQLite installation onto a new PostgreSQL database.
#include "internal/store/store.h"

namespace quarvel::store {

// On the PostgreSQL store: when "db.sqlite" is in the configuration folder and the database holds
// nothing but its seed rows (it was created by this start, or an earlier import did not finish),
// copies every table of the old database into it in one transaction, then moves the old files
// into the folder "old_backend_db". Gives true when it copied a database. Throws on failure; the
// database then holds nothing of the copy and the SQLite file stays, so the next start retries.
bool ImportOldBackendDatabase(Store& s);

}  // namespace quarvel::store
