#pragma once
// The workspace store: one SQLite connection behind one mutex.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "store/sqlite.hpp"

namespace velkin {

class Store {
 public:
  // Opens or creates the file, applies the connection settings and brings the
  // schema to version 1 when it has none. Throws AppError.
  static sqlite3* open(const std::filesystem::path& path);

  Store(std::filesystem::path path, sqlite3* connection) : file_path_(std::move(path)), db_(connection) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& file_path() const { return file_path_; }

  // Runs f(sqlite3*) with the store's mutex held for the whole call.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(db_);
  }

  // Runs f(sqlite3*) inside "BEGIN DEFERRED" … "COMMIT" with the mutex held.
  // At the first failure the transaction is rolled back (its own failure
  // ignored) and the first failure is rethrown.
  template <typename F>
  auto transaction(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_transaction(db_, std::forward<F>(f));
  }

  template <typename F>
  static auto run_transaction(sqlite3* db, F&& f) {
    exec_batch(db, "BEGIN DEFERRED");
    try {
      if constexpr (std::is_void_v<decltype(f(db))>) {
        f(db);
        exec_batch(db, "COMMIT");
      } else {
        auto result = f(db);
        exec_batch(db, "COMMIT");
        return result;
      }
    } catch (...) {
      rollback_if_open(db);
      throw;
    }
  }

  static void rollback_if_open(sqlite3* db);

  // Folds the write-ahead log into the database file and empties it, so that
  // content overwritten or deleted since (kept zeroed by secure_delete) stays
  // in neither file. Best effort: with another process reading, what it
  // still needs is left for a later checkpoint.
  void scrub_wal();

 private:
  std::filesystem::path file_path_;
  std::mutex mutex_;
  sqlite3* db_;
};

// The document's top-level `sort` as a double; 0 when absent or not a number.
double document_sort(const json& doc);
// The document's top-level member when it is a string.
std::optional<std::string> document_str(const json& doc, const char* name);

}  // namespace velkin
