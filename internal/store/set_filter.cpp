/*
 * Builds the SQL that decides whether a target, such as a node or a database, passes a filter of
 * included and excluded names and tags. The filter comes either from lists in a request, which are
 * bound as parameters, or from rows stored for a task or project, which are matched by
 * sub-selects. Both ways produce the same set of tests, and SetFilterRule joins them into text to
 * append to an existing WHERE. The remaining functions read a target's tags as a JSON list and
 * match task types to operating systems.
 */
#include "internal/store/set_filter.h"

#include "internal/store/binding.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::store {
namespace {

// The parts are only views, but temporaries in the argument list live until the call is done, so
// calls can be nested.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

// A target tag in the tags that the condition on stt.tag_name selects.
std::string HasTag(const SetFilterTarget& t, std::string_view tagCondition) {
  // EXISTS instead of a join keeps a target with several matching tags from appearing more than
  // once.
  return Cat({"EXISTS (SELECT 1 FROM ", t.tagTable, " stt WHERE stt.", t.idColumn, " = ", t.alias, ".", t.idColumn,
              " AND ", tagCondition, ")"});
}

// The filter rows of one owner and relation ('I' or 'E'), as the FROM and WHERE of a sub-select.
std::string OwnerRows(std::string_view table, std::string_view alias, std::string_view ownerColumn, std::string_view key,
                      std::string_view relation) {
  // The key is inserted as SQL text, so it has to be a placeholder or a column expression, not a
  // raw id.
  return Cat({"FROM ", table, " ", alias, " WHERE ", alias, ".", ownerColumn, " = ", key, " AND ", alias,
              ".relation_type = '", relation, "'"});
}

std::string StoredCondition(const SetFilterTarget& t, std::string_view nameTable, std::string_view tagTable,
                            std::string_view ownerColumn, std::string_view key) {
  const auto nameRows = [&](std::string_view r) { return OwnerRows(nameTable, "sfn", ownerColumn, key, r); };
  const auto tagRows = [&](std::string_view r) { return OwnerRows(tagTable, "sft", ownerColumn, key, r); };
  const auto name = [&](std::string_view r) {
    return Cat({"EXISTS (SELECT 1 ", nameRows(r), " AND sfn.", t.filterNameColumn, " = ", t.alias, ".name)"});
  };
  const auto tag = [&](std::string_view r) { return HasTag(t, Cat({"stt.tag_name IN (SELECT sft.tag_name ", tagRows(r), ")"})); };
  // The last test holds when the owner has no 'I' row for names or tags. It lets a filter made
  // only of exclusions admit everything else, where the two inclusion tests alone would admit
  // nothing.
  return SetFilterRule({name("I"), tag("I"), name("E"), tag("E"),
                        Cat({"(NOT EXISTS (SELECT 1 ", nameRows("I"), ") AND NOT EXISTS (SELECT 1 ", tagRows("I"), "))"})});
}

struct TagListEntity {
  entity::JsonStringList JsonTagNameList;
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    // Has to match the alias that ReadTargetTags gives its one column.
    v("json_tag_name_list", e.JsonTagNameList);
  }
};

}  // namespace

// Inclusions are alternatives, while each exclusion is a condition of its own, so an exclusion
// wins. Name test N, tag test T and excluded name X give "AND (N OR T) AND NOT X ". With all tests
// empty the result is empty and restricts nothing.
std::string SetFilterRule(const SetFilterTests& tests) {
  std::string sql;
  // noInclusion does not count here: it only widens the other two and would be pointless alone.
  if (!tests.name.empty() || !tests.tag.empty()) {
    std::string any;
    for (const std::string* test : {&tests.name, &tests.tag, &tests.noInclusion}) {
      if (test->empty()) continue;
      any += any.empty() ? "" : " OR ";
      any += *test;
    }
    sql += "AND (" + any + ") ";
  }
  // NOT binds more loosely than IN and EXISTS, so it negates the whole test. A test with a bare
  // AND or OR would need its own parentheses.
  if (!tests.excludedName.empty()) sql += "AND NOT " + tests.excludedName + " ";
  if (!tests.excludedTag.empty()) sql += "AND NOT " + tests.excludedTag + " ";
  return sql;
}

// Leaves noInclusion empty, since it is already known here whether the lists are empty: without
// included names and tags, SetFilterRule drops that whole group.
std::string GivenSetFilterCondition(const SetFilterTarget& t, const model::SetFilter& filter, Params& params) {
  SetFilterTests tests;
  const auto name = [&](const char* param, const std::vector<std::string>& list) {
    // An empty list binds nothing and adds no test, which avoids an empty IN list.
    if (list.empty()) return std::string();
    params.Set(param, list);
    return Cat({t.alias, ".name IN (:", param, ")"});
  };
  const auto tag = [&](const char* param, const std::vector<std::string>& list) {
    if (list.empty()) return std::string();
    params.Set(param, list);
    return HasTag(t, Cat({"stt.tag_name IN (:", param, ")"}));
  };
  tests.name = name("set_filter_names", filter.names);
  tests.tag = tag("set_filter_tag_names", filter.tagNames);
  tests.excludedName = name("set_filter_excluded_names", filter.excludedNames);
  tests.excludedTag = tag("set_filter_excluded_tag_names", filter.excludedTagNames);
  return SetFilterRule(tests);
}

std::string TaskSetFilterCondition(const SetFilterTarget& t, std::string_view taskKey) {
  return StoredCondition(t, t.taskNameTable, t.taskTagTable, "task_id", taskKey);
}

std::string ProjectSetFilterCondition(const SetFilterTarget& t, std::string_view projectKey) {
  // The project's flag column must be true as well; if it is not, or the project does not exist,
  // no target passes.
  return Cat({"AND EXISTS (SELECT 1 FROM project sfp WHERE sfp.project_id = ", projectKey, " AND sfp.", t.projectFlag,
              ") "}) +
         StoredCondition(t, t.projectNameTable, t.projectTagTable, "project_id", projectKey);
}

std::string TagListSelect(Backend backend, const SetFilterTarget& t, std::string_view idExpr) {
  // SQLite 3.40 takes no ORDER BY inside an aggregate: it aggregates an ordered sub-select.
  if (backend == Backend::Sqlite)
    return Cat({"(SELECT json_group_array(tl.tag_name) FROM (SELECT tag_name FROM ", t.tagTable, " WHERE ",
                t.idColumn, " = ", idExpr, " ORDER BY tag_name) tl)"});
  // json_agg over no rows gives NULL, hence the coalesce to '[]'. SQLite's json_group_array
  // returns an empty array by itself.
  return Cat({"coalesce((SELECT cast(json_agg(tl.tag_name ORDER BY tl.tag_name) as text) FROM ", t.tagTable,
              " tl WHERE tl.", t.idColumn, " = ", idExpr, "), '[]')"});
}

std::vector<std::string> ReadTargetTags(Store& s, Tx* tx, const SetFilterTarget& target, const std::string& id) {
  const auto query = [](const SetFilterTarget& t) {
    // The inner function keeps a reference to the target, so the target must live as long as the
    // static texts below.
    return [&t](Backend b) { return "SELECT " + TagListSelect(b, t, ":target_id") + " AS json_tag_name_list"; };
  };
  static const BackendText nodeTags(query(kNodeSetFilterTarget)), databaseTags(query(kDatabaseSetFilterTarget));
  // Compares addresses, not contents: any target other than kDatabaseSetFilterTarget itself, even
  // a copy of it, gets the node query.
  const BackendText& sql = &target == &kDatabaseSetFilterTarget ? databaseTags : nodeTags;
  const TagListEntity tags = s.Read(tx, [&](Tx& t) { return NamedGet<TagListEntity>(t, sql.For(s), {{"target_id", id}}); });
  return tags.JsonTagNameList.value_or(std::vector<std::string>{});
}

// Expects a task table named t and a node table named n. A PowerShell task fits only Windows
// nodes, while a Command task fits any. The text has ORs at its top level, so it needs parentheses
// when combined with AND.
const std::string& NodeKindCondition() {
  using model::TaskType;
  static const std::string sql =
      "(t.task_type = " + entity::SqlLiteral(TaskType::BashScript) + " AND n.os_family = " +
      entity::SqlLiteral(model::OsFamily::Unix) + ") OR (t.task_type = " + entity::SqlLiteral(TaskType::PowershellScript) +
      " AND n.os_family = " + entity::SqlLiteral(model::OsFamily::Windows) + ") OR t.task_type IN (" +
      entity::SqlLiteral(TaskType::Command) + ", " + entity::SqlLiteral(TaskType::AnsiblePlaybook) + ")";
  return sql;
}

}  // namespace quarvel::store
