/*
 * Builds paths inside an execution's folder, then reads and writes the JSON files kept there. The
 * execution read goes to the database first, for the task type and the optional role check, and
 * only then to the file. Both writers share one helper that drops failures without a word, so a
 * lost write shows up later as an absent or undecodable file on the read side.
 */
#include "internal/service/execution_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "apiV1/modelV1/json.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/sub_execution.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/execution.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

std::string executionFilePath(Service& s, const model::ExecutionId& executionId, std::string_view fileName) {
  if (!tool::IsValidUlid(executionId)) throw Error(serviceerror::ErrItemNotFound);
  return (std::filesystem::path(s.serverConfig.GetLogsFolder()) / executionId / fileName).string();
}

model::ExecutionData ReadExecutionData(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionData", s.log);
  model::TaskType taskType;
  {
    // The transaction ends with this block, before the file is read. An unknown execution fails
    // here, and the role check comes last because the project id is taken from the execution's
    // row.
    const auto tx = s.store.BeginRoTxn();
    const entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, ctx, tx.get(), executionId);
    taskType = store::ReadTaskEntity(s.store, ctx, tx.get(), row.TaskId).TaskType;
    if (userId) store::CheckAtLeastProjectAdvancedExecutor(s.store, tx.get(), *userId, row.TechProjectId);
  }
  const auto text = tool::ReadFileIfExists(executionFilePath(s, executionId, "data.json"));
  model::ExecutionData data;
  if (text) model::FromJson(*text, data);
  else if (taskType == model::TaskType::HttpRequest) data.httpRequest.emplace();
  return data;
}

model::SubExecutionChartData ReadSubExecutionChartData(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                                       const model::SubExecutionId& subExecutionId) {
  const std::string path = subExecutionFilePath(s, ctx, executionId, subExecutionId, ".json", std::nullopt);
  const auto text = tool::ReadFileIfExists(path);
  // Unlike the execution's own data, an absent chart file is an error here, not an empty result.
  if (!text) throw std::system_error(ENOENT, std::generic_category(), "open " + path);
  return model::FromJson<model::SubExecutionChartData>(*text);
}

namespace {

// One JSON object, no line end; failures are ignored.
template <class Record>
void WriteJsonFile(const std::string& path, const Record& record) {
  std::string text;
  try {
    // Converted before the file is opened, so that a record that can't be converted leaves an
    // existing file untouched by O_TRUNC.
    text = model::ToJsonReplacingInvalidUtf8(record);
  } catch (const std::exception&) {
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  std::string_view rest = text;
  // One write may take only part of the text: of 10000 bytes with 4096 taken, 5904 remain for the
  // next round. An interrupted call is repeated with the same rest.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

void writeExecutionDataFile(const std::string& folder, const model::ExecutionData& data) {
  WriteJsonFile(folder + "/data.json", data);
}

void writeSubExecutionChartDataFile(const std::string& folder, const model::SubExecutionId& subExecutionId,
                                    const model::SubExecutionChartData& data) {
  WriteJsonFile(folder + "/" + subExecutionId + ".json", data);
}

}  // namespace quarvel::service
