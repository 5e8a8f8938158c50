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
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return read_data_version(db_);
}

// Called after every commit of the store's connection, once the write lock
// is let go: the checkpointer is told how large the log is (it, not the
// writer, folds it).
int Store::after_commit(void* self, sqlite3*, const char*, int pages) {
  auto* store = static_cast<Store*>(self);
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
      lose_uncommitted(why);
      open = false;
    }
  }
  if (open) {
    try {
      exec_batch(db_, "COMMIT");
    } catch (const AppError& e) {
      rollback_if_open(db_);
      lose_uncommitted(e);
    }
  }
  return outcomes;
}

}  // namespace velkin
