/*
 * Creates and removes the folder of an execution's files, named by the execution id. Both ways
 * check the id first; creation throws on a bad one, while removal logs it and goes on with the
 * others.
 */
#include "internal/service/execution_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "internal/service/serviceerror/error.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::service {
namespace {

// An execution id names one folder right inside the logs folder, never a path.
bool PlainName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

std::string createExecutionLogFolder(Service& s, const model::ExecutionId& executionId) {
  if (!PlainName(executionId)) throw Error("Invalid execution id");
  const std::string folder = (std::filesystem::path(s.serverConfig.GetLogsFolder()) / executionId).string();
  // mkdir makes one level only and fails on an existing folder, so two runs never share one.
  if (::mkdir(folder.c_str(), 0750) != 0) throw std::system_error(errno, std::generic_category(), "Unable to create " + folder);
  return folder;
}

void deleteExecutionLogs(Service& s, const std::vector<model::ExecutionId>& executionIds) {
  for (const auto& id : executionIds) {
    const std::string folder = (std::filesystem::path(s.serverConfig.GetLogsFolder()) / id).string();
    std::error_code error;
    // Without this check an empty id would make the path the logs folder itself, and remove_all
    // would delete every execution's files.
    if (!PlainName(id)) {
      error = std::make_error_code(std::errc::invalid_argument);
    } else {
      std::filesystem::remove_all(folder, error);
    }
    if (error) s.log.Error("Can't delete execution folder", {{"folder", folder}, {"error", error.message()}});
  }
}

}  // namespace quarvel::service
