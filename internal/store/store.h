#pragma once
// The persistence object: a writer pool and a reader pool over SQLite or PostgreSQL, the schema
// migrations, and every table operation. A table operation takes a transaction; null means it
// opens its own (reader pool for reads, writer pool for writes) and rolls it back on every way out.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/store/sql.h"
#include "internal/store/store_settings.h"
#include "internal/tool/log.h"

namespace quarvel::store {

// The start step that failed when Open fails while migrating the schema (the reason is its cause).
inline const Sentinel ErrMigrateDatabase{"Unable to migrate the database"};

class Store {
 public:
  // Opens the database, applies the migrations and prepares it; ends the process on failure.
  static std::unique_ptr<Store> New(const StoreSettings& settings);
  // The same, but throws an Error whose text is the failure message and whose cause is the reason.
  static std::unique_ptr<Store> Open(const StoreSettings& settings);
  ~Store();

  void Close();
  std::unique_ptr<Tx> BeginTxn();
  std::unique_ptr<Tx> BeginRoTxn();
  // The writer connection without a transaction, for statements that must run outside one.
  std::unique_ptr<Tx> WriterSession();
  bool IsNew() const { return isNew_; }
  // Grows with every write committed (see Database::Changes): what was read while it stayed the
  // same is still what the database holds.
  std::uint64_t Changes() const { return db_->Changes(); }
  Backend GetBackend() const { return backend_; }
  void Analyze();
  void Vacuum();
  // SQLite: returns once the copy of the write-ahead log into the database file that the last
  // commits made due has ended, so that a bulk writer lets it catch up. PostgreSQL: at once.
  // Never call it while holding a transaction.
  void AwaitCheckpoint() { db_->AwaitCheckpoint(); }

  // Runs f in the given transaction, or in a reader transaction of its own.
  template <class F>
  auto Read(Tx* tx, F&& f) {
    if (tx != nullptr) return f(*tx);
    const auto own = BeginRoTxn();
    return f(*own);
  }
  // Runs f in the given transaction, or in a writer transaction of its own, committed last.
  template <class F>
  auto Write(Tx* tx, F&& f) {
    if (tx != nullptr) return f(*tx);
    const auto own = BeginTxn();
    if constexpr (std::is_void_v<decltype(f(*own))>) {
      f(*own);
      own->Commit();
    } else {
      auto result = f(*own);
      own->Commit();
      return result;
    }
  }
  // "LIMIT :limit OFFSET :offset" in the backend's form, with the values set in params.
  std::string Paging(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset, Params& params) const;
  bool Sqlite() const { return backend_ == Backend::Sqlite; }
  // A blob column as hexadecimal text: how blobs are selected.
  std::string HexColumn(std::string_view column) const;
  const tool::Logger& Log() const { return log_; }
  const StoreSettings& Settings() const { return settings_; }

 private:
  explicit Store(StoreSettings settings);
  void MigrateDatabase();
  void TimedStatement(const char* message, const char* statement, const char* name);

  const StoreSettings settings_;
  tool::Logger log_;
  Backend backend_;
  bool isNew_ = false;
  std::shared_ptr<Database> db_;
  std::shared_ptr<Database> rodb_;
};

// A blob column as hexadecimal text in the backend's form.
std::string HexColumn(Backend backend, std::string_view column);

// The totals of a list answer: the offset (0 when absent) and the total count, which comes from
// count() only when the offset is not 0 or the page is full; otherwise it is the page's size.
struct BundleTotals {
  std::int64_t offset = 0;
  std::int64_t totalCount = 0;
};
template <class CountFn>
BundleTotals ComputeBundleTotals(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                                 std::size_t pageSize, CountFn&& count) {
  BundleTotals t{offset.value_or(0), static_cast<std::int64_t>(pageSize)};
  if (t.offset != 0 || (limit && static_cast<std::int64_t>(pageSize) >= *limit)) t.totalCount = count();
  return t;
}

}  // namespace quarvel::store
