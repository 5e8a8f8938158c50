#pragma once
// The engine's async runtime: an io_context run by one worker thread per
// processor, the sends' own io_context run by one thread, and a pool for
// blocking work.
//
// Sends (libcurl's multi handle, its sockets and timer, and the coroutines of
// http.send) run on a single thread of their own: every step of a send is
// then a handler on the thread that saw its event, with no hand-off between
// workers (each hand-off is a thread wake-up, which costs more than the work
// of a small send). Work of a send that is heavy (a large body to decode)
// goes to the workers and comes back.
//
// Start-up is kept off the caller's path: no thread runs until the io_context
// is first asked for (a process that only answers from the reading thread
// starts none); then one thread starts, which starts the other workers (work
// posted meanwhile waits in the queue). The blocking pool is made on its
// first use.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <functional>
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

  boost::asio::io_context& io() {
    start_workers();
    return io_;
  }
  boost::asio::io_context::executor_type executor() { return io().get_executor(); }
  // The sends' io_context; its thread starts on the first call, unless a
  // thread runs it through run_sends_here().
  boost::asio::io_context& sends() {
    if (!sends_started_.load(std::memory_order_acquire)) start_sends_once();
    return sends_;
  }
  // Runs the sends' io_context on the calling thread, after `setup` (given
  // that io_context) and until the runtime shuts down; no thread of its own is
  // started for it then. Returns at once when its thread has started already.
  void run_sends_here(const std::function<void(boost::asio::io_context&)>& setup);
  // For file reads, name lookups and other blocking calls.
  boost::asio::thread_pool& blocking();
  unsigned worker_count() const { return threads_; }

  // Stops the workers; pending tasks are dropped.
  void shutdown();

  // The runtime of this process (the one most recently built).
  static Runtime& current();

 private:
  void start_workers() {
    if (!workers_started_.load(std::memory_order_acquire)) start_workers_once();
  }
  void start_workers_once();
  void start_sends_once();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  const unsigned threads_;
  std::mutex blocking_mutex_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;  // under blocking_mutex_
  std::atomic<boost::asio::thread_pool*> blocking_ready_{nullptr};
  // Starts the other workers, runs the io_context, and joins them once it stops.
  std::mutex workers_mutex_;
  std::thread first_worker_;  // under workers_mutex_
  bool stopped_ = false;      // under workers_mutex_
  std::atomic<bool> workers_started_{false};
  boost::asio::io_context sends_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> sends_guard_{sends_.get_executor()};
  std::thread sends_thread_;  // under workers_mutex_
  std::atomic<bool> sends_started_{false};
};

}  // namespace velkin
