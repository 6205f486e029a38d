#pragma once
// The workspace the benchmarks run in: the project "bench" with its task kBenchTaskId, an
// HTTP_REQUEST task (a kind without targets) that the benchmarks run with their own executor, and
// kBenchLocalTaskId, a LOCAL_COMMAND task that runs `true` through the real executor, and
// kBenchSshTaskId, a COMMAND task that runs `true` on every node with one worker per node.
#include "apiV1/modelV1/tasks.h"
#include "internal/store/store.h"
#include "internal/store/task.h"

namespace quarvel::bench {

inline constexpr const char* kBenchTaskId = "01KBENCHTASK00000000000000";
inline constexpr const char* kBenchLocalTaskId = "01KBENCHTRVE00000000000000";
inline constexpr const char* kBenchSshTaskId = "01KBENCHSSHTRVE00000000000";

inline void AddTask(store::Store& store, const char* taskId, const model::TaskEdit& edit) {
  entity::TaskEntity task;
  task.TaskId = taskId;
  task.ProjectId = "bench";
  task.UserId = "";
  task.LoadEdit(edit);
  store::CreateTaskEntity(store, nullptr, task);
}

inline void AddWorkspace(store::Store& store) {
  store.Write(nullptr, [&](store::Tx& tx) {
    tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description, node_set_filter_fg, "
            "database_set_filter_fg) VALUES ('bench', 1, 1, 'Bench', '', false, false)");
  });
  model::TaskEdit edit;
  edit.name = "true";
  edit.taskType = model::TaskType::HttpRequest;
  edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false,
                                                model::LogHttpResponse::Never};
  AddTask(store, kBenchTaskId, edit);

  model::TaskEdit local;
  local.name = "local true";
  local.taskType = model::TaskType::LocalCommand;
  local.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  local.localCommandTask = model::LocalCommandTask{};
  local.localCommandTask->program = "true";
  local.localCommandTask->logOutput = model::LogOutput::Never;
  AddTask(store, kBenchLocalTaskId, local);

  model::TaskEdit ssh = local;
  ssh.name = "ssh true";
  ssh.taskType = model::TaskType::Command;
  ssh.localCommandTask.reset();
  ssh.commandTask = model::CommandTask{"true", model::NodeSetFilter{}, std::nullopt, model::LogOutput::Always};
  AddTask(store, kBenchSshTaskId, ssh);
}

}  // namespace quarvel::bench
