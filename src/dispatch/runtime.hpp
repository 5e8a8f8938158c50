#pragma once
// The engine's one multi-threaded async runtime: an io_context run by one
// worker thread per processor, plus a pool for blocking work.
//
// Start-up is kept off the caller's path: the constructor starts one thread,
// which starts the other workers (work posted meanwhile waits in the queue),
// and the blocking pool is made on its first use.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velkin {

class Runtime {
 public:
  // threads == 0: one worker per processor.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
  // For file reads, name lookups and other blocking calls.
  boost::asio::thread_pool& blocking();
  unsigned worker_count() const { return threads_; }

  // Stops the workers; pending tasks are dropped.
  void shutdown();

  // The runtime of this process (the one most recently built).
  static Runtime& current();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  const unsigned threads_;
  std::mutex blocking_mutex_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;  // under blocking_mutex_
  std::atomic<boost::asio::thread_pool*> blocking_ready_{nullptr};
  // Starts the other workers, runs the io_context, and joins them once it stops.
  std::thread first_worker_;
  bool stopped_ = false;
};

}  // namespace velkin
