#pragma once
// The workspace store: one SQLite connection behind one mutex. Its commits
// never run a checkpoint: they only signal the store's checkpointer.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/checkpointer.hpp"
#include "store/sqlite.hpp"

namespace velkin {

class Store {
 public:
  // Opens or creates the file, applies the connection settings and brings the
  // schema to version 1 when it has none. Throws AppError.
  static sqlite3* open(const std::filesystem::path& path);

  Store(std::filesystem::path path, sqlite3* connection);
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

  // Runs f(sqlite3*) on a read-only connection of its own (one per reader
  // at a time, kept for reuse), so that a read waits neither for the
  // writer's commits nor for other reads. It sees what was committed before
  // it started. Falls back to the store's connection when a reader cannot be
  // opened.
  template <typename F>
  auto read(F&& f) {
    sqlite3* reader = take_reader();
    if (!reader) return with(std::forward<F>(f));
    struct Return {
      Store& store;
      sqlite3* db;
      ~Return() { store.give_back_reader(db); }
    } give_back{*this, reader};
    return f(reader);
  }
  // Closes the readers not in use and waits for a checkpoint in flight
  // (before a change that needs the file to itself).
  void close_idle_readers();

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

  // Adds the indexes the ordered reads use when the file lacks them (a file
  // made by an earlier version, a restored backup). Best effort.
  static void add_read_indexes(sqlite3* db);

  // A small write committed together with the others that arrive while a
  // commit is under way: one transaction and one sync for the whole round.
  // `write` runs with the mutex held, inside that transaction, under a
  // savepoint of its own, so that a write that throws undoes only its own
  // changes. `done` is called exactly once: with nullopt after the
  // transaction holding the write is durable, or with the write's failure.
  // The caller that finds no round under way commits on its own thread for
  // everyone who queues meanwhile; the others return at once.
  using Write = std::function<void(sqlite3*)>;
  using WriteDone = std::function<void(std::optional<AppError>)>;
  void commit_together(Write write, WriteDone done);

  // The store connection's "PRAGMA data_version", which changes whenever
  // another connection (another process, a tool) commits, but not with this
  // store's own commits. Never waits: while a round of commit_together holds
  // the database's write lock no other connection can commit, so the value
  // the round read once it held that lock is answered; nullopt when the
  // mutex is held otherwise (before a round's BEGIN, a write of its own).
  // Callers on several threads take turns (each reads one prepared step)
  // rather than find the mutex held by one another.
  std::optional<int64_t> try_data_version();

  // Folds the write-ahead log into the database file and empties it, so that
  // content overwritten or deleted since (kept zeroed by secure_delete) stays
  // in neither file. Best effort: with another process reading, what it
  // still needs is left for a later checkpoint.
  void scrub_wal();

 private:
  sqlite3* take_reader();
  void give_back_reader(sqlite3* db);

  struct QueuedWrite {
    Write write;
    WriteDone done;
  };
  // Runs one round in one transaction; answers each write's outcome.
  std::vector<std::optional<AppError>> commit_round(std::vector<QueuedWrite>& round);
  // The connection's WAL hook.
  static int after_commit(void* self, sqlite3* db, const char* name, int pages);

  std::filesystem::path file_path_;
  std::mutex mutex_;
  sqlite3* db_;
  std::mutex readers_mutex_;
  std::vector<sqlite3*> idle_readers_;
  // The writes waiting for the next round, and whether a round is under way.
  std::mutex queue_mutex_;
  std::vector<QueuedWrite> queue_;
  bool committing_ = false;
  // Held by one try_data_version at a time, taken before the mutex.
  std::mutex version_mutex_;
  // try_data_version's statement, kept prepared (under the mutex).
  sqlite3_stmt* data_version_stmt_ = nullptr;
  // The data version while a round holds the write lock, else -1.
  std::atomic<int64_t> round_data_version_{-1};
  // Started after the members its idle test reads, stopped before them.
  std::unique_ptr<Checkpointer> checkpointer_;
};

// The document's top-level `sort` as a double; 0 when absent or not a number.
double document_sort(const json& doc);
// The document's top-level member when it is a string.
std::optional<std::string> document_str(const json& doc, const char* name);

}  // namespace velkin
