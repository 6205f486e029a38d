#pragma once
// Which nodes or target databases a set filter admits, as SQL conditions on the target table.
//
// The rule, the same for every filter: a target passes when an include entry names it or one of
// its tags (or the filter has no include entry at all), and no exclude entry names it or one of
// its tags. Exclusion wins. Names and tags compare as whole texts, case-sensitively.
//
// Three kinds of filters use it: the filter given with a list request (its names travel as bound
// text lists, so concurrent reads share nothing), the filter stored for a task, and the filter
// stored for a project, which admits nothing while its flag is off (a null filter) and everything
// when it is on without rows (an empty filter). The fan-out of an execution combines the task's
// and the project's conditions.
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "internal/store/sql.h"
#include "internal/store/store.h"

namespace quarvel::store {

// The tables of one kind of target.
struct SetFilterTarget {
  const char* alias;             // n: the alias of the target table (node, database) in the query
  const char* idColumn;          // node_id
  const char* tagTable;          // node_tag (idColumn, tag_name)
  const char* filterNameColumn;  // node_name: the name column of the filter tables
  const char* taskNameTable;
  const char* taskTagTable;
  const char* projectNameTable;
  const char* projectTagTable;
  const char* projectFlag;  // the project column that is true when the project's filter is not null
};

inline constexpr SetFilterTarget kNodeSetFilterTarget{
    "n", "node_id", "node_tag", "node_name", "task_node_filter_node_name", "task_node_filter_tag_name",
    "project_node_filter_node_name", "project_node_filter_tag_name", "node_set_filter_fg"};
inline constexpr SetFilterTarget kDatabaseSetFilterTarget{
    "d", "database_id", "database_tag", "database_name", "task_database_filter_database_name",
    "task_database_filter_tag_name", "project_database_filter_database_name", "project_database_filter_tag_name",
    "database_set_filter_fg"};

// The four membership tests of the rule, each an SQL condition that is true when the target is in
// that list; an empty text means the list is known to be empty. noInclusion, when not empty, is
// true when the owner has no include entry at all (known only to the database for stored filters).
struct SetFilterTests {
  std::string name;
  std::string tag;
  std::string excludedName;
  std::string excludedTag;
  std::string noInclusion;
};

// The task kinds that run on a node (t: the task, n: the node): a bash script on UNIX, a
// PowerShell script on WINDOWS, a command or a playbook on any.
const std::string& NodeKindCondition();

// The rule: "AND ..." conditions, nothing when every list is empty.
std::string SetFilterRule(const SetFilterTests& tests);

// The filter given with a request; its lists are bound as the parameters set_filter_names,
// set_filter_tag_names, set_filter_excluded_names and set_filter_excluded_tag_names. Repeated
// entries are harmless.
std::string GivenSetFilterCondition(const SetFilterTarget& target, const model::SetFilter& filter, Params& params);

// The filter stored for a task; taskKey is an SQL expression of the task id (":task_id").
std::string TaskSetFilterCondition(const SetFilterTarget& target, std::string_view taskKey);

// The filter stored for a project, its flag included; projectKey is an SQL expression of the
// project id. A project id that names no project admits nothing.
std::string ProjectSetFilterCondition(const SetFilterTarget& target, std::string_view projectKey);

// The target's tag names sorted ascending as a JSON array text ("[]" without tags), for the
// select list; idExpr is an SQL expression of the target id ("n.node_id").
std::string TagListSelect(Backend backend, const SetFilterTarget& target, std::string_view idExpr);

// The tag names of one target, sorted ascending; empty for an id that names no target.
std::vector<std::string> ReadTargetTags(Store& s, Tx* tx, const SetFilterTarget& target, const std::string& id);

// A statement text that differs by dialect, built once per backend.
class BackendText {
 public:
  template <class Build>
  explicit BackendText(Build&& build) : sqlite_(build(Backend::Sqlite)), postgresql_(build(Backend::Postgresql)) {}
  const std::string& For(const Store& s) const { return s.Sqlite() ? sqlite_ : postgresql_; }

 private:
  std::string sqlite_;
  std::string postgresql_;
};

}  // namespace quarvel::store
