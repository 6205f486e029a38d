/*
 * Inserts, lists and deletes the parameter rows of a task; reading goes through a narrower record
 * type that hides the two key columns, and its rows are then turned back into plain parameter
 * entities.
 */
#include "internal/store/task_parameter.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// The parameter without its key columns, which the list leaves empty.
struct TaskParameterValueEntity : entity::TaskParameterEntity {
  // Hides the base's Columns and passes on every column but the two keys, so a column added to the
  // base is selected without a change here.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    entity::TaskParameterEntity::Columns(e, [&](const char* name, auto& member) {
      const std::string_view column(name);
      if (column != "task_id" && column != "order_id") v(name, member);
    });
  }
};

}  // namespace

void CreateTaskParameterEntity(Store& s, Tx* tx, const entity::TaskParameterEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskParameterEntity>("task_parameter");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

entity::TaskParameterEntityList ReadTaskParameterEntityList(Store& s, Tx* tx, const model::TaskId& taskId) {
  static const std::string sql = "SELECT " + ColumnList<TaskParameterValueEntity>("") +
                                 " FROM task_parameter WHERE task_id = :task_id ORDER BY order_id";
  return s.Read(tx, [&](Tx& t) {
    auto rows = NamedSelect<TaskParameterValueEntity>(t, sql, {{"task_id", taskId}});
    // Copies the base part of each row; the derived type adds no fields, so nothing is lost.
    return entity::TaskParameterEntityList(rows.begin(), rows.end());
  });
}

void DeleteTaskParameterEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM task_parameter WHERE task_id = :task_id", {{"task_id", taskId}}); });
}

}  // namespace quarvel::store
