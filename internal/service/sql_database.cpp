/*
 * Opens the connection to one target database and takes it down again. NewDatabase picks the
 * engine and endpoint, puts an SSH tunnel in front when the database asks for one, builds the pool
 * and, except for PostgreSQL, connects it. The handle it returns owns both pool and tunnel. Server
 * messages reach the log file through a sink handed to the pool. Close drops the pool before the
 * tunnel, because the connections may run through it.
 */
#include "internal/service/sql_database.h"

#include <chrono>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// An unknown type gives an empty result, which NewDatabase turns into ErrUnknownDatabaseType.
std::optional<sqlConnector::Engine> EngineOf(model::DatabaseType type) {
  switch (type) {
    case model::DatabaseType::Mysql:
      return sqlConnector::Engine::Mysql;
    case model::DatabaseType::Mariadb:
      return sqlConnector::Engine::Mariadb;
    case model::DatabaseType::Postgresql:
      return sqlConnector::Engine::Postgresql;
    case model::DatabaseType::Oracle:
      return sqlConnector::Engine::Oracle;
    case model::DatabaseType::Mssql:
      return sqlConnector::Engine::Mssql;
    case model::DatabaseType::Unknown:
      break;
  }
  return std::nullopt;
}

// The failure of the first connection, named as the engine's clients name it.
std::string ConnectFailure(sqlConnector::Engine engine, const std::exception_ptr& cause) {
  switch (engine) {
    case sqlConnector::Engine::Mysql:
    case sqlConnector::Engine::Mariadb:
      try {
        // A stored exception shows its type only when thrown again. A ServerError adds its number,
        // as in "ERROR 1045"; anything else falls through to the plain text.
        std::rethrow_exception(cause);
      } catch (const sqlConnector::ServerError& e) {
        return "Unable to initalize database (" + std::string(sqlConnector::EngineName(engine)) + " ERROR " +
               std::to_string(e.Number()) + ")";
      } catch (...) {
      }
      return "Unable to initalize database";
    case sqlConnector::Engine::Oracle:
      return "Unable to connect to Oracle database";
    case sqlConnector::Engine::Mssql:
      return "Unable to connect to Microsoft SQL Server database";
    case sqlConnector::Engine::Postgresql:
      break;
  }
  return "Unable to connect to database";
}

}  // namespace

void GenericDatabase::Close() {
  // Close can run twice, by hand and from the destructor: the second time the pool is already
  // empty and tunnel_ has been moved out, so nothing happens.
  pool_.reset();
  if (!tunnel_) return;
  // The tunnel outlives the connections by 10 seconds, so that a run that follows at once reuses
  // nothing half-closed; the service joins the thread when it stops.
  std::shared_ptr<sshManager::SshTunnel> tunnel(std::move(tunnel_));
  // The thread holds the tunnel itself and not this handle, which may be destroyed during the
  // wait. The background context keeps the end of the run from cutting the wait short.
  s_.executionThreads.Start([tunnel] {
    tool::Context::Background().SleepFor(std::chrono::seconds(10));
    tunnel->Close();
  });
}

void GenericDatabase::FlushOutput() {
  if (type_ != model::DatabaseType::Oracle || logFile_ == nullptr || !pool_) return;
  try {
    pool_->FlushOutput(ctx_);
  } catch (const std::exception&) {
    // What the server kept is lost; the run's result does not depend on it.
  }
}

std::unique_ptr<GenericDatabase> NewDatabase(Service& s, const tool::Context& ctx, const model::DatabaseWithCredential& database,
                                             logline::LogFile* logFile) {
  if (database.sshTunnelFg && !database.nodeWithCredential) throw Error(ErrUnknownNodeUsedForSshTunnel);
  const std::optional<sqlConnector::Engine> engine = EngineOf(database.databaseType);
  std::optional<sqlConnector::Endpoint> endpoint;
  model::WithDatabaseSection(database.databaseType, database, [&](const auto& section) {
    // A missing section leaves endpoint empty and ends in the same error as an unknown type.
    if (!section) return;
    endpoint = sqlConnector::Endpoint{section->host, section->port, section->user, section->password, {}};
    if constexpr (requires { section->serviceName; }) endpoint->database = section->serviceName;
    else endpoint->database = section->dbname;
  });
  if (!engine || !endpoint) throw Error(ErrUnknownDatabaseType);
  // Declared before the pool, so that when the connect below throws, the pool is destroyed first
  // and the tunnel after it.
  std::unique_ptr<sshManager::SshTunnel> tunnel;
  if (database.sshTunnelFg) {
    try {
      tunnel = sshManager::NewSshTunnel(*s.sshManager, ctx, *database.nodeWithCredential, endpoint->host, endpoint->port);
    } catch (const std::exception& e) {
      // An abort passes unwrapped, here and at the connect, so that callers can still tell it from
      // a failure.
      if (Is(e, ErrAborted)) throw;
      throw Wrap("Unable to open a ssh tunnel");
    }
    // From here on the pool talks to the local end of the tunnel. The real host and port were
    // needed to open it, so they are replaced only now.
    endpoint->host = "127.0.0.1";
    endpoint->port = tunnel->LocalPort();
  }

  sqlConnector::MessageSink sink;
  // The sink keeps the bare pointer, so the log file must outlive the pool. Without a file the
  // sink stays empty.
  if (logFile != nullptr)
    sink = [logFile](std::string_view kind, std::string_view text) { logline::AddLogLines(kind, text, *logFile); };
  auto pool = std::make_unique<sqlConnector::Pool>(*engine, *endpoint, sink);
  // PostgreSQL connects at the first statement (the executors' ping); the others prepare their
  // first connection now.
  if (*engine != sqlConnector::Engine::Postgresql) {
    try {
      pool->Connect(ctx);
    } catch (const std::exception& e) {
      if (Is(e, ErrAborted)) throw;
      s.log.Error(e.what());
      throw Wrap(ConnectFailure(*engine, std::current_exception()));
    }
  }
  return std::make_unique<GenericDatabase>(s, ctx, database.databaseType, logFile, std::move(pool), std::move(tunnel));
}

}  // namespace quarvel::service
