#pragma once
// Lines written to one descriptor by many threads.
//
// Rules:
// - Every line goes out whole, in the order of the calls that queued it.
// - No thread waits for another's write: a line queued while a write is
//   under way goes out with the next one, and all lines queued by then leave
//   in one writev. Only a caller that finds more than the queue's cap of
//   bytes waiting is held until the reader catches up.
// - When the reader has gone, lines are dropped.
// - After close(), which returns once every queued line is out, later lines
//   are dropped.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velkin {

class LineWriter {
 public:
  static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

  explicit LineWriter(int fd, size_t max_queued_bytes = kMaxQueuedBytes) : fd_(fd), max_queued_(max_queued_bytes) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `text` and "\n".
  void write(std::string text);
  // Queues one line made of `head`, `body`, `tail` and "\n", each written as
  // it is: a long body is not copied into a line of its own.
  void write(std::string head, std::string body, std::string tail);
  // Queues each of `lines` and "\n", together; empties `lines`.
  void write_lines(std::vector<std::string>& lines);
  void close();

 private:
  // Writes the queue until it is empty; called with the lock held by the one
  // writing thread, which it releases while writing.
  void write_queued(std::unique_lock<std::mutex>& lock);
  // Queues the pieces of one line (the last ends with "\n") and writes them
  // unless a write is under way; empties `pieces`.
  void enqueue(std::string* pieces, size_t count);
  // False when the reader has gone.
  bool write_all(std::vector<std::string>& lines);

  const int fd_;
  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable drained_;
  std::vector<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool broken_ = false;  // the reader has gone (set by the writing thread, under the lock)
};

}  // namespace velkin
