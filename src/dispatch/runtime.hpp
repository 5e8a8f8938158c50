#pragma once
// The engine's one multi-threaded async runtime: an io_context run by one
// worker thread per processor, plus a pool for blocking work.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <memory>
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
  boost::asio::thread_pool& blocking() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Stops the workers; pending tasks are dropped.
  void shutdown();

  // The runtime of this process (the one most recently built).
  static Runtime& current();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace velkin
