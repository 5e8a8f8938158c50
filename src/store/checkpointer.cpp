#include "store/checkpointer.hpp"

#include <chrono>

namespace velkin {

namespace {

// How long a truncating checkpoint may wait for the write lock, and then for
// readers to leave the log, each: the longest a writer is held up by it.
constexpr int kTruncateWaitMs = 20;
// How soon a log at its bound is looked at again without any new growth.
constexpr auto kRetryAfter = std::chrono::milliseconds(50);

}  // namespace

Checkpointer::Checkpointer(std::filesystem::path path, std::function<bool()> idle, int checkpoint_pages,
                           int bound_pages, int step_pages)
    : path_(std::move(path)),
      idle_(std::move(idle)),
      checkpoint_pages_(checkpoint_pages),
      bound_pages_(bound_pages),
      step_pages_(step_pages) {}

Checkpointer::~Checkpointer() {
  bool started;
  {
    std::lock_guard lock(mutex_);
    state_ = State::stopping;
    started = thread_.joinable();
  }
  if (!started) return;
  wake_.notify_one();
  thread_.join();
}

void Checkpointer::wal_grew(int pages) {
  if (pages < checkpoint_pages_) return;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::waiting) return;
    // Below its bound, a log grows a step between passes (a smaller log
    // than the last pass found has started over since); from the bound on,
    // every growth is a chance to empty it.
    if (pages < bound_pages_ && pages >= passed_pages_ && pages < passed_pages_ + step_pages_) return;
    state_ = State::signalled;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (...) {
        // No thread to be had now (called from inside SQLite, so nothing is
        // thrown): the next growth tries again.
        state_ = State::waiting;
      }
      return;
    }
  }
  wake_.notify_one();
}

void Checkpointer::wait_for_pass() { std::lock_guard pass(pass_mutex_); }

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  bool at_bound = false;
  for (;;) {
    // Started by a growth that already signalled: the first pass runs at once.
    auto woken = [this] { return state_ != State::waiting; };
    if (at_bound)
      wake_.wait_for(lock, kRetryAfter, woken);
    else
      wake_.wait(lock, woken);
    if (state_ == State::stopping) return;
    state_ = State::waiting;
    lock.unlock();
    try {
      at_bound = checkpoint();
    } catch (...) {
      // The next growth tries again.
      at_bound = false;
    }
    lock.lock();
  }
}

bool Checkpointer::checkpoint() {
  std::lock_guard pass(pass_mutex_);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close_v2(db); }
  } close{db};
  // Reading the header makes the connection find the log.
  if (sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  int log = -1, folded = -1;
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &folded) != SQLITE_OK) return false;
  {
    std::lock_guard lock(mutex_);
    passed_pages_ = log;
  }
  if (log < bound_pages_) return false;
  // A reader still needs part of the log: truncating would wait for it with
  // the write lock held, in vain.
  if (folded < log) return true;
  // A writer that never pauses is made to wait once the log is twice its
  // bound: it grew while each pass caught up only to what the writer had
  // already appended again.
  if (log < 2 * bound_pages_ && !idle_()) return true;
  sqlite3_busy_timeout(db, kTruncateWaitMs);
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &folded) == SQLITE_OK) return false;
  return log >= bound_pages_;
}

}  // namespace velkin
