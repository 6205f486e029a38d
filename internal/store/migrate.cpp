// Applies the embedded migration scripts of the configured backend, each once per database.
#include <algorithm>
#include <set>

#include "internal/service/serviceerror/error.h"
#include "internal/store/migrations/migrations.h"
#include "internal/store/store.h"

namespace quarvel::store {
namespace {

// Scripts run by the number of their leading digits, then by id.
bool ScriptBefore(const migrations::Script& a, const migrations::Script& b) {
  // The number is read up to the first character that is not a digit, so an id without leading
  // digits counts as 0.
  const auto number = [](std::string_view id) {
    long long n = 0;
    for (char c : id) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  const long long na = number(a.id), nb = number(b.id);
  // Equal numbers need the id as tie-break: 0032_project.sql and 0032_timeout.sql both give 32,
  // and the text puts project first.
  return na != nb ? na < nb : a.id < b.id;
}

// The statements of a script: each ends with a semicolon at the end of a line; "--" lines are comments.
std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> statements;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Steps over the newline. On a last line without one, pos becomes size + 1, which still ends
    // the loop.
    pos = end + 1;
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    if (trimmed.empty() || trimmed.starts_with("--")) continue;
    current.append(line);
    current += '\n';
    // Only the last visible character of a line counts, so a semicolon inside a line, as in
    // DEFAULT ';', does not split the statement.
    if (trimmed.back() == ';') {
      statements.push_back(std::move(current));
      current.clear();
    }
  }
  // Text left over without a closing semicolon is still returned as a statement and will be run.
  if (!current.empty()) statements.push_back(std::move(current));
  return statements;
}

bool IsNoTransaction(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  return first.find("notransaction") != std::string_view::npos;
}

}  // namespace

// Reads the recorded ids first, then runs the scripts that have no record, in ScriptBefore order.
// The first failure ends the run with an exception; scripts finished before it keep their record
// and are skipped next time.
void Store::MigrateDatabase() {
  log_.Info("Updating");
  const auto set = Sqlite() ? migrations::SqliteScripts() : migrations::PostgresqlScripts();
  std::vector<migrations::Script> scripts(set.begin(), set.end());
  if (scripts.empty()) log_.Info("No update scripts to apply");
  std::sort(scripts.begin(), scripts.end(), ScriptBefore);

  std::set<std::string, std::less<>> applied;
  try {
    const auto session = db_->Session();
    session->Exec(Sqlite() ? "CREATE TABLE IF NOT EXISTS migration (id text NOT NULL PRIMARY KEY, applied_at datetime)"
                           : "CREATE TABLE IF NOT EXISTS migration (id text NOT NULL PRIMARY KEY, applied_at timestamp with time zone)");
    session->Query("SELECT id FROM migration", {}, [&](const Row& row) { applied.insert(row.Text(0)); });
    // A recorded id that the program does not carry stops the run before a script is executed.
    for (const std::string& id : applied)
      if (std::none_of(scripts.begin(), scripts.end(), [&](const auto& s) { return s.id == id; }))
        throw Error("unknown migration in database: " + id);
  } catch (...) {
    throw Wrap("Can't run migrations");
  }

  std::int64_t count = 0;
  for (const migrations::Script& script : scripts) {
    if (applied.contains(script.id)) continue;
    const Params record{{"id", std::string(script.id)}};
    const char* insert = "INSERT INTO migration (id, applied_at) VALUES (:id, CURRENT_TIMESTAMP)";
    try {
      if (IsNoTransaction(script.text)) {
        const auto session = db_->Session();
        for (const std::string& statement : SplitStatements(script.text)) session->Exec(statement);
        // Recorded last, so a failed statement leaves the script without a record and it counts as
        // pending on the next run.
        session->Exec(insert, record);
      } else {
        const auto tx = db_->Begin();
        for (const std::string& statement : SplitStatements(script.text)) tx->Exec(statement);
        // The record belongs to the script's own transaction, so the id and the schema change are
        // committed together.
        tx->Exec(insert, record);
        tx->Commit();
      }
    } catch (...) {
      const auto cause = std::current_exception();
      // The inner error carries the script id around the original cause, and the outer one has the
      // same text as failures of the first part.
      throw Wrap("Can't run migrations", std::make_exception_ptr(Wrap(script.id, cause)));
    }
    ++count;
  }
  log_.Info("Update scripts applied", {{"count", count}});
}

}  // namespace quarvel::store
