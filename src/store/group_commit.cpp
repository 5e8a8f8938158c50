// Small writes committed in rounds: one transaction and one sync for every
// write that queued while the previous round was committing.
#include "store/store.hpp"

namespace velkin {

namespace {

AppError failure_of(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const AppError& e) {
    return e;
  } catch (const std::exception& e) {
    return AppError("internal", std::string("internal error: ") + e.what());
  } catch (...) {
    return AppError("internal", "internal error: unknown failure");
  }
}

int64_t read_data_version(sqlite3* db) {
  Stmt s(db, "PRAGMA data_version");
  s.step();
  return s.column_i64(0);
}

}  // namespace

std::optional<int64_t> Store::try_data_version() {
  std::lock_guard<std::mutex> turn(version_mutex_);
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) {
    if (!data_version_stmt_ && sqlite3_prepare_v3(db_, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT,
                                                  &data_version_stmt_, nullptr) != SQLITE_OK)
      throw app_error_from_db(sqlite3_errmsg(db_));
    int rc = sqlite3_step(data_version_stmt_);
    int64_t version = sqlite3_column_int64(data_version_stmt_, 0);
    sqlite3_reset(data_version_stmt_);
    if (rc != SQLITE_ROW) throw app_error_from_db(sqlite3_errmsg(db_));
    return version;
  }
  int64_t published = round_data_version_.load(std::memory_order_acquire);
  if (published >= 0) return published;
  return std::nullopt;
}

// Called after every commit of the store's connection, once the write lock
// is let go: the published version is withdrawn, and the checkpointer is
// told how large the log is (it, not the writer, folds it).
int Store::after_commit(void* self, sqlite3*, const char*, int pages) {
  auto* store = static_cast<Store*>(self);
  store->round_data_version_.store(-1, std::memory_order_release);
  if (store->checkpointer_) store->checkpointer_->wal_grew(pages);
  return SQLITE_OK;
}

void Store::commit_together(Write write, WriteDone done) {
  std::unique_lock<std::mutex> queue_lock(queue_mutex_);
  queue_.push_back({std::move(write), std::move(done)});
  if (committing_) return;
  committing_ = true;
  while (!queue_.empty()) {
    std::vector<QueuedWrite> round;
    round.swap(queue_);
    queue_lock.unlock();
    std::vector<std::optional<AppError>> outcomes;
    try {
      outcomes = commit_round(round);
    } catch (...) {
      outcomes.assign(round.size(), failure_of(std::current_exception()));
    }
    for (size_t i = 0; i < round.size(); ++i) {
      try {
        round[i].done(std::move(outcomes[i]));
      } catch (...) {
        // An answer that cannot be given does not stop the others.
      }
    }
    queue_lock.lock();
  }
  committing_ = false;
}

std::vector<std::optional<AppError>> Store::commit_round(std::vector<QueuedWrite>& round) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The version is published only while this connection holds the write
  // lock (taken at BEGIN), and withdrawn as soon as it lets it go.
  struct Withdraw {
    std::atomic<int64_t>& version;
    ~Withdraw() { version.store(-1, std::memory_order_release); }
  } withdraw{round_data_version_};
  std::vector<std::optional<AppError>> outcomes(round.size());
  // Writes that succeeded in the open transaction, not yet committed.
  std::vector<size_t> uncommitted;
  auto lose_uncommitted = [&](const AppError& why) {
    for (size_t j : uncommitted) outcomes[j] = why;
    uncommitted.clear();
  };
  bool open = false;
  for (size_t i = 0; i < round.size(); ++i) {
    try {
      if (!open) {
        exec_batch(db_, "BEGIN IMMEDIATE");
        open = true;
        try {
          round_data_version_.store(read_data_version(db_), std::memory_order_release);
        } catch (const AppError&) {
          // Users of the version compare the rows instead.
        }
      }
      exec_batch(db_, "SAVEPOINT round_write");
      round[i].write(db_);
      exec_batch(db_, "RELEASE round_write");
      uncommitted.push_back(i);
    } catch (...) {
      AppError why = failure_of(std::current_exception());
      outcomes[i] = why;
      if (open && !sqlite3_get_autocommit(db_)) {
        // Only this write's changes are undone.
        if (sqlite3_exec(db_, "ROLLBACK TO round_write; RELEASE round_write", nullptr, nullptr, nullptr) == SQLITE_OK) {
          continue;
        }
        rollback_if_open(db_);
      }
      // The database ended the whole transaction (a full disk, a lost lock
      // and the like): what it held is lost with it.
      round_data_version_.store(-1, std::memory_order_release);
      lose_uncommitted(why);
      open = false;
    }
  }
  if (open) {
    try {
      exec_batch(db_, "COMMIT");
    } catch (const AppError& e) {
      round_data_version_.store(-1, std::memory_order_release);
      rollback_if_open(db_);
      lose_uncommitted(e);
    }
  }
  return outcomes;
}

}  // namespace velkin
