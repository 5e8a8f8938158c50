#pragma once
// Folds the write-ahead log back into the database file on a connection and
// a thread of its own, so that no writer and no request's thread ever runs a
// checkpoint.
//
// Rules:
// - `wal_grew` is all a writer does: it records the log's size and wakes the
//   thread. It takes only a short lock and never touches the database.
// - Checkpoints are PASSIVE: they copy what no reader still needs and never
//   wait for, or hold up, a writer or a reader.
// - Below its bound, a log that a busy writer keeps from starting over gets
//   a pass for every `step_pages` pages it grew since the size the last pass
//   found, not one for every commit: each pass syncs both files.
// - The log is bounded: once it holds `bound_pages` pages or more (readers or
//   a writer that never pauses kept it from starting over), a passive
//   checkpoint folded all of it and `idle()` says nothing is committing, a
//   TRUNCATE checkpoint empties the file, waiting only briefly for the write
//   lock and for readers. From twice that size it does so even while a
//   writer is busy. Until then it is tried again at each growth and after a
//   short pause. A reader that holds an old snapshot keeps the log as long
//   as it reads.
// - The thread starts with the first growth that calls for a pass: a store
//   whose log never grows that far runs no thread of its own.
// - Its connection is opened for each pass and closed after it, so that
//   between passes the file is left to the store's own connections.
//   `wait_for_pass` returns once no pass is in flight.
// - The destructor lets a checkpoint in flight finish, then stops the thread
//   and closes the connection. The file's last connection to close folds
//   whatever is left.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "store/sqlite.hpp"

namespace velkin {

class Checkpointer {
 public:
  // Pages in the log from which a passive checkpoint runs, and from which a
  // truncating one is tried.
  static constexpr int kCheckpointPages = 1000;
  static constexpr int kBoundPages = 4000;
  // Growth since the last pass that calls for another one.
  static constexpr int kStepPages = 250;

  Checkpointer(std::filesystem::path path, std::function<bool()> idle, int checkpoint_pages = kCheckpointPages,
               int bound_pages = kBoundPages, int step_pages = kStepPages);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // A commit left `pages` pages in the log (called from SQLite's WAL hook).
  void wal_grew(int pages);

  void wait_for_pass();

 private:
  enum class State { waiting, signalled, stopping };

  void run();
  // One pass: a passive checkpoint, then a truncating one when the log is
  // at its bound. Answers whether the log is still at or past the bound.
  bool checkpoint();

  const std::filesystem::path path_;
  const std::function<bool()> idle_;
  const int checkpoint_pages_;
  const int bound_pages_;
  const int step_pages_;

  std::mutex mutex_;  // guards state_ and passed_pages_
  std::condition_variable wake_;
  State state_ = State::waiting;
  // The log's size when the last pass ran, -1 before the first.
  int passed_pages_ = -1;

  std::mutex pass_mutex_;  // held through each pass

  std::thread thread_;  // guarded by mutex_; started by the first wal_grew that signals
};

}  // namespace velkin
