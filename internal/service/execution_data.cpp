#include "internal/service/execution_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "apiV1/modelV1/json.h"
#include "internal/store/execution.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

model::ExecutionData ReadExecutionData(Service& s, const model::ExecutionId& executionId,
                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionData", s.log);
  model::TaskType taskType = model::TaskType::Unknown;
  {
    const auto tx = s.store.BeginRoTxn();
    const entity::ExecutionEntity execution = store::ReadExecutionEntity(s.store, tx.get(), executionId);
    const entity::TaskEntity task = store::ReadTaskEntity(s.store, tx.get(), execution.TaskId);
    if (userId) store::CheckAtLeastProjectAdvancedExecutor(s.store, tx.get(), *userId, task.ProjectId);
    taskType = task.TaskType;
  }
  // The id names a stored execution: a plain file name.
  const std::filesystem::path path = std::filesystem::path(s.serverConfig.GetLogsFolder()) / executionId / "data.json";
  model::ExecutionData data;
  const std::optional<std::string> text = tool::ReadFileIfExists(path.string());
  if (!text) {
    if (taskType == model::TaskType::HttpRequest) data.httpRequest = model::HttpRequestExecutionData{};
    return data;
  }
  model::FromJson(*text, data);
  return data;
}

void writeExecutionDataFile(const std::string& folder, const model::ExecutionData& data) {
  std::string text;
  try {
    text = model::ToJsonReplacingInvalidUtf8(data);
  } catch (const std::exception&) {
    return;
  }
  const int fd = ::open((folder + "/data.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace quarvel::service
