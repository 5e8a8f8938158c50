#pragma once
// The engine's async runtime: an io_context run by one worker thread per
// processor, the send lanes (io_contexts of one thread each), and a pool for
// blocking work.
//
// Sends (libcurl's multi handles, their sockets and timers, and the
// coroutines of http.send) run on send lanes: io_contexts of one thread each.
// Every step of a send is then a handler on the thread that saw its event,
// with no hand-off between workers (each hand-off is a thread wake-up, which
// costs more than the work of a small send). The first lane is sends(), run
// by the thread that reads the requests when it can; the others (none on a
// machine of fewer than four processors) take the sends that would overload
// it, each on a thread of its own started on its first use. Work of a send
// that is heavy (a large body to decode) goes to the workers and comes back.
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
#include <chrono>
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
  // The first send lane's io_context; its thread starts on the first call, unless a
  // thread runs it through run_sends_here().
  boost::asio::io_context& sends() {
    if (!sends_started_.load(std::memory_order_acquire)) start_sends_once();
    return sends_;
  }
  // Runs the first send lane on the calling thread, after `setup` (given
  // that io_context) and until the runtime shuts down; no thread of its own is
  // started for it then. Returns at once when its thread has started already.
  void run_sends_here(const std::function<void(boost::asio::io_context&)>& setup);
  static constexpr size_t kMaxSendLanes = 4;
  // How long a send lane's thread polls for more work before it sleeps.
  static constexpr std::chrono::microseconds kLanePolling{50};
  // The number of send lanes, sends() included.
  size_t send_lanes() const { return 1 + extra_lanes_; }
  // Lane `i` (less than send_lanes()); lane 0 is sends().
  boost::asio::io_context& sends(size_t i);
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
  // The send lanes after the first, each made and started on its first use.
  struct Lane {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;  // under workers_mutex_
  };
  static constexpr size_t kMaxExtraLanes = kMaxSendLanes - 1;
  const size_t extra_lanes_;
  std::unique_ptr<Lane> lanes_[kMaxExtraLanes];  // under workers_mutex_
  std::atomic<Lane*> lanes_ready_[kMaxExtraLanes] = {};
};

}  // namespace velkin
