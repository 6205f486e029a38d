/*
 * Records the progress of sub-executions and reads them back as report bundles or as log lines.
 * The progress calls go straight to the store. For a log, subExecutionFilePath checks the ids and
 * the reader's role and gives the path, and ReadSubExecutionLog then cuts the file into lines with
 * a fixed buffer. Trouble after the file is open does not throw but ends the list with a line that
 * says why.
 */
#include "internal/service/sub_execution.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "internal/logline/logline.h"
#include "internal/service/bundle.h"
#include "internal/service/execution_data.h"
#include "internal/service/serviceerror/common.h"
#include "internal/store/execution.h"
#include "internal/store/project_member.h"
#include "internal/store/sub_execution.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// Accepts 1 to 19 digits: "12" passes, while "", "-1" and "1/2" do not, so an accepted id cannot
// carry a path separator.
bool IsDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ends a log read early with an engine line that says why.
void StopReading(model::SubExecutionLog& log, const std::string& why) {
  // The time is that of the read, and the line goes only into the answer, not into the file.
  std::string line = "C " + logline::FormatLogTime(std::chrono::system_clock::now()) + " Log read stopped: " + why;
  log.logLines.push_back(std::move(line));
}

}  // namespace

void StartSubExecution(Service& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId) {
  store::StartSubExecution(s.store, executionId, subExecutionId);
}

void EndSubExecution(Service& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId,
                     model::ExecutionStatus status, const std::string& endReport) {
  store::EndSubExecution(s.store, executionId, subExecutionId, status, endReport);
}

void IncrementSubExecutionRetryCount(Service& s, const model::ExecutionId& executionId,
                                     const model::SubExecutionId& subExecutionId) {
  store::IncrementSubExecutionRetryCount(s.store, executionId, subExecutionId);
}

model::SubExecutionReportBundle ReadSubExecutionReportBundle(Service& s, const tool::Context& ctx,
                                                             const model::SubExecutionFilter& filter,
                                                             const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadSubExecutionReportBundle", s.log);
  // The rows and their total are read in the same transaction. The lambda below uses it too, so it
  // must stay open until MakeBundle has returned.
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadSubExecutionReportEntities(s.store, ctx, tx.get(), filter, userId);
  return MakeBundle<model::SubExecutionReportBundle>(
      filter, rows, [&] { return store::ReadSubExecutionReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

std::string subExecutionFilePath(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                 const model::SubExecutionId& subExecutionId, std::string_view suffix,
                                 const std::optional<model::UserId>& userId) {
  // The ids become part of a file path, so they are checked before anything else, and also when no
  // user id is given.
  if (!tool::IsValidUlid(executionId) || !(tool::IsValidUlid(subExecutionId) || IsDecimal(subExecutionId)))
    throw Error(serviceerror::ErrItemNotFound);
  // The project is known only from the execution's row. Without a user id no row is read, so an
  // unknown execution shows only as a missing file.
  if (userId) {
    const auto tx = s.store.BeginRoTxn();
    const entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, ctx, tx.get(), executionId);
    store::CheckAtLeastProjectViewer(s.store, tx.get(), *userId, row.TechProjectId);
  }
  return executionFilePath(s, executionId, subExecutionId + std::string(suffix));
}

model::SubExecutionLog ReadSubExecutionLog(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                           const model::SubExecutionId& subExecutionId,
                                           const std::optional<model::UserId>& userId) {
  const std::string path = subExecutionFilePath(s, ctx, executionId, subExecutionId, ".log", userId);
  // The stream tells only that the open failed; the reason is taken from errno. Clearing it first
  // keeps an older error from being taken for this one, and a failure that leaves it at 0 is
  // reported as EIO.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in && errno == ENOENT) throw Error(serviceerror::ErrItemNotFound);
  if (!in) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "open " + path);
  model::SubExecutionLog log;
  std::vector<char> buffer(logline::kMaxLineSize);  // a line and its line feed
  for (;;) {
    // getline stores at most one character less than the buffer size, to leave room for its
    // terminator. With 65536 bytes, a line of 65535 and its line feed still fits.
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The count includes the line feed when one was read, so an empty line counts 1.
    const auto count = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      StopReading(log, "read error");
      break;
    }
    // Must be tested before fail(): reading at the very end sets both flags, and the normal end
    // would otherwise be reported as a line that is too long.
    if (in.eof()) {  // the end, after a last line that a writer has not finished yet
      if (count > 0) log.logLines.emplace_back(buffer.data(), count);
      break;
    }
    if (in.fail()) {  // no line feed within the limit
      StopReading(log, "a line is longer than " + std::to_string(logline::kMaxLineSize) + " bytes");
      break;
    }
    std::string line(buffer.data(), count - 1);  // without its line feed
    // Lines ended by a carriage return and line feed come out like the others.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log.logLines.push_back(std::move(line));
  }
  return log;
}

}  // namespace quarvel::service
