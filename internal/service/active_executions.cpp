/*
 * Keeps two maps of the same shared pointers in step and answers lookups from them. Lookups return
 * shared pointers or copied lists, so a caller can go on using a result after the lock is released
 * and the maps have changed.
 */
#include "internal/service/active_executions.h"

#include "internal/service/execution.h"

namespace quarvel::service {

void ActiveExecutions::Register(const Lock&, const std::shared_ptr<ActiveExecution>& active) {
  byId_[active->executionId] = active;
  // A multimap puts a new entry after those with an equal key, which keeps a task's runs in
  // creation order.
  byTask_.emplace(active->task.taskId, active);
  waitingGroup_.Add();
}

void ActiveExecutions::Unregister(const Lock&, const ActiveExecution& active) {
  byId_.erase(active.executionId);
  const auto [first, last] = byTask_.equal_range(active.task.taskId);
  for (auto it = first; it != last; ++it) {
    // Runs of one task share the key, so erasing by key would drop them all; the address picks the
    // one meant.
    if (it->second.get() == &active) {
      byTask_.erase(it);
      break;
    }
  }
}

std::shared_ptr<ActiveExecution> ActiveExecutions::Find(const Lock&, const model::ExecutionId& id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<ActiveExecution>> ActiveExecutions::OfTask(const Lock&, const model::TaskId& taskId) const {
  std::vector<std::shared_ptr<ActiveExecution>> runs;
  const auto [first, last] = byTask_.equal_range(taskId);
  for (auto it = first; it != last; ++it) runs.push_back(it->second);
  return runs;
}

std::vector<std::shared_ptr<ActiveExecution>> ActiveExecutions::All(const Lock&) const {
  std::vector<std::shared_ptr<ActiveExecution>> runs;
  runs.reserve(byId_.size());
  for (const auto& [id, active] : byId_) runs.push_back(active);
  return runs;
}

std::size_t ActiveExecutions::Count() {
  Lock lock(*this);
  return byId_.size();
}

void ActiveExecutions::RefuseNew() {
  {
    Lock lock(*this);
    noMore_ = true;
  }
  closing_.Cancel();
}

}  // namespace quarvel::service
