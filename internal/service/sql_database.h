#pragma once
// The connection handle of one target database for one SQL task run or one connection test
// (NewDatabase): the connector's pool of connections, prepared as the executors expect it
// (autocommit off on MySQL and MariaDB, DBMS_OUTPUT on for Oracle), with the server's messages
// written to the sub-execution's log file when there is one: PostgreSQL notices of DEBUG, LOG,
// INFO and NOTICE as "O" lines and the others as "E" lines, SQL Server informational messages as
// "O" and its errors as "E" lines, Oracle's DBMS_OUTPUT as "O" lines by FlushOutput.
//
// Every statement runs under the context given to NewDatabase (Ctx), so that an abort or the
// deadline ends a hung connect or statement. Errors never carry a password or a connection string.
#include <memory>

#include "apiV1/modelV1/databases.h"
#include "internal/logline/logline.h"
#include "internal/service/service.h"
#include "internal/sqlConnector/connector.h"
#include "internal/sshManager/ssh_tunnel.h"
#include "internal/tool/context.h"

namespace quarvel::service {

class GenericDatabase {
 public:
  GenericDatabase(Service& s, const tool::Context& ctx, model::DatabaseType type, logline::LogFile* logFile,
                  std::unique_ptr<sqlConnector::Pool> pool, std::unique_ptr<sshManager::SshTunnel> tunnel)
      : s_(s), ctx_(ctx), type_(type), logFile_(logFile), pool_(std::move(pool)), tunnel_(std::move(tunnel)) {}
  // Closes what Close has not.
  ~GenericDatabase() { Close(); }
  GenericDatabase(const GenericDatabase&) = delete;
  GenericDatabase& operator=(const GenericDatabase&) = delete;

  const tool::Context& Ctx() const { return ctx_; }
  model::DatabaseType Type() const { return type_; }
  // Every statement of the caller goes through the handle; only before Close.
  sqlConnector::Pool& Handle() { return *pool_; }
  // Oracle with a log file: the DBMS_OUTPUT lines into it; nothing otherwise. Never fails.
  void FlushOutput();
  // Closes every connection; the SSH tunnel, when there is one, 10 seconds later on a thread of the
  // service's.
  void Close();

 private:
  Service& s_;
  const tool::Context& ctx_;
  const model::DatabaseType type_;
  logline::LogFile* const logFile_;
  std::unique_ptr<sqlConnector::Pool> pool_;
  std::unique_ptr<sshManager::SshTunnel> tunnel_;
};

// Opens the handle, through a tunnel over the node's SSH connection when the database says so:
// "Unknown node used for ssh tunnel", "Unknown database type", "Unable to open a ssh tunnel: ...", or a connection
// failure ("Unable to initalize database (MariaDB ERROR 1045): ..." and the like, "Aborted" when
// the context ended). PostgreSQL connects at the first statement.
std::unique_ptr<GenericDatabase> NewDatabase(Service& s, const tool::Context& ctx, const model::DatabaseWithCredential& database,
                                             logline::LogFile* logFile);

}  // namespace quarvel::service
