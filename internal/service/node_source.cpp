/*
 * Keeps the node sources and turns their lists into stored nodes. Create and update first
 * normalise the edit, then write and commit the row, and only then touch the scheduler, so a
 * failed write leaves the schedule as it was. A synchronisation reads the source row, gets its
 * list as JSON or YAML, and swaps the source's nodes inside one transaction. The outcome is
 * written after that transaction has ended, which is why a failed run can still be recorded as
 * failed.
 */
#include "internal/service/node_source.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "internal/service/bundle.h"
#include "internal/service/cron.h"
#include "internal/service/node.h"
#include "internal/service/scheduler.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/node_source.h"
#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

constexpr std::size_t kMaxListBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxListEntries = 10000;

// ---- YAML lists, read by the same field lists as the JSON records: a value of the wrong kind
// (a map where a text is expected, a text where a number is) refuses the whole list.

void ReadYaml(const YAML::Node& in, std::string& v) {
  if (!in.IsScalar()) throw Error(ErrUnableParseNodeSource);
  v = in.Scalar();
}

void ReadYaml(const YAML::Node& in, bool& v) {
  if (!in.IsScalar()) throw Error(ErrUnableParseNodeSource);
  v = in.as<bool>();  // YAML::BadConversion for another text
}

void ReadYaml(const YAML::Node& in, std::int64_t& v) {
  if (!in.IsScalar()) throw Error(ErrUnableParseNodeSource);
  v = in.as<std::int64_t>();
}

// Declared before YamlFieldReader because a list reads records, a record reads its fields, and a
// field may again be a list. The lookup by argument type searches only the namespaces of the
// arguments, not this one, so overloads first declared further down would not be found.
template <class T>
void ReadYaml(const YAML::Node& in, T& value);
template <class T>
void ReadYaml(const YAML::Node& in, std::optional<T>& v);
template <class T>
void ReadYaml(const YAML::Node& in, std::vector<T>& v);

// Reads the fields of a record from a map; a missing or null key leaves the member as it is.
class YamlFieldReader {
 public:
  explicit YamlFieldReader(const YAML::Node& in) : in_(in) {}
  template <class T>
  void operator()(const char* key, T& member, model::Presence = model::Always) {
    const YAML::Node value = in_[key];
    if (!value || value.IsNull()) return;
    ReadYaml(value, member);
  }

 private:
  const YAML::Node& in_;
};

template <class T>
void ReadYaml(const YAML::Node& in, T& value) {
  if constexpr (std::is_enum_v<T>) {
    if (!in.IsScalar()) throw Error(ErrUnableParseNodeSource);
    const std::optional<T> named = model::Parse<T>(in.Scalar());
    if (!named) throw Error(ErrUnableParseNodeSource);
    value = *named;
  } else {
    if (!in.IsMap()) throw Error(ErrUnableParseNodeSource);
    YamlFieldReader reader(in);
    T::Fields(value, reader);
  }
}

template <class T>
void ReadYaml(const YAML::Node& in, std::optional<T>& v) {
  // Filled in a local first, so v becomes set only when the read succeeded. A key with an empty
  // map, such as sshConnectionProtocol: {}, still yields a set optional holding defaults.
  T value{};
  ReadYaml(in, value);
  v = std::move(value);
}

template <class T>
void ReadYaml(const YAML::Node& in, std::vector<T>& v) {
  // An empty file loads as null, not as a sequence, so it is refused, whereas the text [] passes
  // and gives an empty list.
  if (!in.IsSequence()) throw Error(ErrUnableParseNodeSource);
  v.clear();
  for (const YAML::Node& e : in) ReadYaml(e, v.emplace_back());
}

void CheckEntryCount(std::size_t count) {
  if (count > kMaxListEntries) throw Error(ErrNodeSourceTooManyNodes);
}

// The list at the URL, whatever the HTTP status, with the service client's rules (http and
// https only, its timeout and size limit).
std::vector<model::ExternalNode> FetchUrlList(Service& s, const std::string& url) {
  std::string body;
  try {
    tool::HttpClient client = s.httpClient;
    client.maxBodySize = kMaxListBytes;
    body = client.Send(tool::Context(), tool::HttpRequest{.url = url}).body;
  } catch (const std::exception& e) {
    s.log.Warn("Unable to fetch node source", {{"error", e}});
    throw Error(ErrNodeSourceUnreachable);
  }
  // Parsed outside the try, so a malformed body is reported as a parse error and not as an
  // unreachable source.
  return ReadJsonNodeList(body);
}

std::vector<model::ExternalNode> ReadFileList(Service& s, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    char buffer[65536];
    // A short last read fails the stream but still delivers bytes, which gcount tells. For 70000
    // bytes the rounds give 65536, then 4464, then 0, and the loop ends.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      if (text.size() + static_cast<std::size_t>(in.gcount()) > kMaxListBytes) throw Error(ErrNodeSourceTooLarge);
      text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
  }
  // A file that could not be opened has no eof bit either, so this one test covers a failed open
  // and a read broken off midway.
  if (!in.eof()) {
    s.log.Warn("Unable to read node source", {{"file", path}});
    throw Error(ErrNodeSourceUnreachable);
  }
  return ReadYamlNodeList(text);
}

// The replacement of the source's nodes by the list: all entries stored and committed, or none.
// Throws the failure; bad entries are put into `bad` before the throw.
void ReplaceNodes(Service& s, const entity::NodeSourceEntity& source, std::vector<model::BadNodeReport>& bad) {
  std::vector<model::ExternalNode> list;
  // Expects a Url or File source: with another type the list would stay empty and the replacement
  // would remove the source's nodes. SyncNodeSource turns Internal away beforehand.
  if (source.NodeSourceType == model::NodeSourceType::Url) list = FetchUrlList(s, source.UrlPath.value_or(""));
  else if (source.NodeSourceType == model::NodeSourceType::File) list = ReadFileList(s, source.FilePath.value_or(""));

  // Duplicates must go before the rows are matched by name, since two entries of one name would
  // both take over the same old node id.
  std::set<std::string> names;
  for (const model::ExternalNode& entry : list)
    if (!names.insert(entry.name).second) throw Error(ErrNodeSourceURLContainsDuplicateNodeNames);

  const auto tx = s.store.BeginTxn();
  std::map<std::string, entity::NodeEntity> current;
  // Read before the delete below, because the old rows supply the ids, creation times and pins
  // that are carried over.
  for (entity::NodeEntity& node : store::ReadNodeSourceNodeEntities(s.store, tx.get(), source.NodeSourceId))
    current.emplace(node.Name, std::move(node));
  store::DeleteNodeSourceNodeEntities(s.store, tx.get(), source.NodeSourceId);

  const std::int64_t now = tool::NowNs();
  for (std::size_t i = 0; i < list.size(); ++i) {
    model::ExternalNode& entry = list[i];
    const std::string name = entry.name;  // as read, for the report
    // Caught per entry, so one run reports each bad entry rather than the first alone.
    try {
      checkExternalNode(entry);
      entity::NodeEntity row;
      // Starting from the old row also hands LoadExternal the former address and pin, which it
      // needs to decide whether the pin stays.
      if (const auto kept = current.find(entry.name); kept != current.end()) {
        row = kept->second;
      } else {
        row.NodeId = tool::CreateUlid();
        row.CreationTs = now;
      }
      row.UpdateTs = now;
      row.NodeSourceId = source.NodeSourceId;
      row.CredentialId.reset();
      row.LoadExternal(&entry);
      store::CreateSyncedNodeEntity(s.store, *tx, row, entry.tagNames);
    } catch (const std::exception& e) {
      bad.push_back({static_cast<std::int64_t>(i), name, e.what()});
    }
  }
  // Leaving without Commit rolls back, so the delete and the inserts that did succeed are undone
  // together.
  if (!bad.empty()) throw Error(std::to_string(bad.size()) + " nodes could not be synced");
  tx->Commit();
}

void FollowSchedule(Service& s, const entity::NodeSourceEntity& row) {
  if (row.ScheduledSyncFg.value_or(false)) s.scheduler->ScheduleNodeSource(row.NodeSourceId, row.CronExpression.value_or(""));
  else s.scheduler->UnscheduleNodeSource(row.NodeSourceId);
}

}  // namespace

std::vector<model::ExternalNode> ReadJsonNodeList(std::string_view text) {
  std::vector<model::ExternalNode> list;
  try {
    model::FromJson(text, list);
  } catch (const std::exception&) {
    throw Error(ErrUnableParseNodeSource);
  }
  CheckEntryCount(list.size());
  return list;
}

std::vector<model::ExternalNode> ReadYamlNodeList(std::string_view text) {
  std::vector<model::ExternalNode> list;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    // Counted before the conversion, so an overlong list is refused without building its entries.
    // A root of another kind falls through to ReadYaml, which refuses it.
    if (root.IsSequence()) CheckEntryCount(root.size());
    ReadYaml(root, list);
  } catch (const Error& e) {
    if (Is(e, ErrNodeSourceTooManyNodes)) throw;
    throw Error(ErrUnableParseNodeSource);
  } catch (const std::exception&) {
    throw Error(ErrUnableParseNodeSource);
  }
  return list;
}

void checkNodeSourceEdit(model::NodeSourceEdit& edit, model::NodeSourceType type) {
  if (edit.name.empty()) throw Error(ErrNodeSourceNameEmpty);
  if (edit.credentialId && edit.credentialId->empty()) edit.credentialId.reset();
  if (type == model::NodeSourceType::Internal) {
    edit.filePath.reset();
    edit.urlPath.reset();
    edit.scheduledSyncFg.reset();
    edit.cronExpression.reset();
    return;
  }
  if (type == model::NodeSourceType::File) {
    edit.urlPath.reset();
    if (!edit.filePath || edit.filePath->empty()) throw Error(ErrFilePathEmpty);
  } else {
    edit.filePath.reset();
    if (!edit.urlPath || edit.urlPath->empty()) throw Error(ErrURLEmpty);
  }
  // Also normalises: an unset switch becomes false and its expression is dropped, and blanks
  // around a kept one are trimmed.
  checkScheduledSync(edit.scheduledSyncFg, edit.cronExpression);
}

model::NodeSourceReportBundle ReadNodeSourceReportBundle(Service& s, const tool::Context& ctx, const model::NodeSourceFilter& filter) {
  tool::TimeTrack track("ReadNodeSourceReportBundle", s.log);
  // One read-only transaction serves both queries, so the page and the total describe the same
  // state.
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadNodeSourceReportEntities(s.store, ctx, tx.get(), filter);
  return MakeBundle<model::NodeSourceReportBundle>(
      filter, rows, [&] { return store::ReadNodeSourceReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::NodeSourceReport ReadNodeSourceReport(Service& s, const tool::Context& ctx, const model::NodeSourceId& id) {
  tool::TimeTrack track("ReadNodeSourceReport", s.log);
  model::NodeSourceFilter filter;
  filter.nodeSourceId = id;
  const auto rows = store::ReadNodeSourceReportEntities(s.store, ctx, nullptr, filter);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::NodeSource ReadNodeSource(Service& s, const tool::Context& ctx, const model::NodeSourceId& id) {
  return store::ReadNodeSourceEntity(s.store, ctx, nullptr, id).Fill();
}

model::NodeSource CreateNodeSource(Service& s, model::NodeSourceNew source) {
  checkNodeSourceEdit(source, source.nodeSourceType);
  entity::NodeSourceEntity row;
  row.NodeSourceId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.LoadNew(&source);
  const auto tx = s.store.BeginTxn();
  store::CreateNodeSourceEntity(s.store, tx.get(), row);
  tx->Commit();
  // A new id cannot have a schedule yet, so there is nothing to remove when the switch is off.
  if (row.ScheduledSyncFg.value_or(false)) s.scheduler->ScheduleNodeSource(row.NodeSourceId, row.CronExpression.value_or(""));
  return row.Fill();
}

model::NodeSource UpdateNodeSource(Service& s, const model::NodeSourceId& id, model::NodeSourceEdit edit) {
  // Repeats the check in checkNodeSourceEdit to refuse an empty name before a write transaction is
  // begun, even for an unknown id.
  if (edit.name.empty()) throw Error(ErrNodeSourceNameEmpty);
  const auto tx = s.store.BeginTxn();
  entity::NodeSourceEntity row = store::ReadNodeSourceEntity(s.store, tool::Context::Background(), tx.get(), id);
  checkNodeSourceEdit(edit, row.NodeSourceType);
  row.LoadEdit(&edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateNodeSourceEntity(s.store, tx.get(), row);
  tx->Commit();
  FollowSchedule(s, row);
  return row.Fill();
}

model::NodeSource DeleteNodeSource(Service& s, const model::NodeSourceId& id) {
  tool::TimeTrack track("DeleteNodeSource", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::NodeSourceEntity row = store::ReadNodeSourceEntity(s.store, tool::Context::Background(), tx.get(), id);
  if (row.NodeSourceType == model::NodeSourceType::Internal || row.NodeSourceId == kInternalNodeSource)
    throw Error(ErrInternalNodeSourceNotDeletable);
  store::DeleteNodeSourceEntity(s.store, tx.get(), id);
  tx->Commit();
  // After the commit, so a failed delete leaves the source scheduled.
  s.scheduler->UnscheduleNodeSource(id);
  return row.Fill();
}

model::NodeSourceSyncReport SyncNodeSource(Service& s, const model::NodeSourceId& id) {
  tool::TimeTrack track("SyncNodeSource", s.log);
  const entity::NodeSourceEntity source = store::ReadNodeSourceEntity(s.store, tool::Context::Background(), nullptr, id);
  if (source.NodeSourceType == model::NodeSourceType::Internal) throw Error(ErrInternalNodeSourceNotSyncable);
  model::NodeSourceSyncReport report;
  try {
    // The bad entries are collected through the reference, so they reach the report even though
    // the call ends in a throw.
    ReplaceNodes(s, source, report.badNodeReports);
  } catch (const std::exception& e) {
    report.errorMessage = e.what();
  }
  const auto status = report.errorMessage ? model::NodeSourceSyncStatus::Failed : model::NodeSourceSyncStatus::Done;
  try {
    // Written outside the replacement's transaction, which is gone by now, so Failed is stored
    // although the nodes were rolled back. If this write fails, the report is still returned.
    store::UpdateNodeSourceLastSync(s.store, nullptr, id, status, tool::NowNs());
  } catch (const std::exception& e) {
    s.log.Error("Unable to persist node source sync status", {{"node_source_id", id}, {"error", e}});
  }
  return report;
}

}  // namespace quarvel::service
