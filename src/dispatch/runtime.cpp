#include "dispatch/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace velkin {

namespace {
std::atomic<Runtime*> g_current{nullptr};
unsigned default_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
// One lane per two processors beyond the first two, at most `cap`: the lanes
// leave room for the reading thread, the workers and the servers they talk to.
size_t extra_lanes(size_t cap) {
  size_t n = default_threads();
  return n < 4 ? 0 : std::min(cap, n / 2 - 1);
}
// Runs a send lane until it stops. After each burst of work the thread keeps
// polling for a short while before it sleeps: the next event of a send (the
// server's answer, the next request line) mostly comes within that time, and
// it is then handled without a wake-up, which costs more than the polling.
void run_lane(boost::asio::io_context& io) {
  using Clock = std::chrono::steady_clock;
  while (io.run_one() > 0) {
    auto last = Clock::now();
    while (!io.stopped()) {
      if (io.poll() > 0) {
        last = Clock::now();
      } else if (Clock::now() - last >= Runtime::kLanePolling) {
        break;
      }
    }
  }
}
// The body of a send lane's own thread.
void run_send_lane(boost::asio::io_context& io) {
  pthread_setname_np(pthread_self(), "velkin-send");
  run_lane(io);
}
}  // namespace

Runtime::Runtime(unsigned threads)
    : io_(static_cast<int>(threads == 0 ? default_threads() : threads)),
      guard_(boost::asio::make_work_guard(io_)),
      threads_(threads == 0 ? default_threads() : threads),
      extra_lanes_(extra_lanes(kMaxExtraLanes)) {
  g_current.store(this);
}

void Runtime::start_workers_once() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  // After a shutdown the io_context stays stopped: posted work is dropped.
  if (stopped_ || first_worker_.joinable()) return;
  first_worker_ = std::thread([this] {
    std::vector<std::thread> others;
    others.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) others.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : others) t.join();
  });
  workers_started_.store(true, std::memory_order_release);
}

void Runtime::start_sends_once() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  if (stopped_ || sends_thread_.joinable()) return;
  sends_thread_ = std::thread([this] { run_send_lane(sends_); });
  sends_started_.store(true, std::memory_order_release);
}

void Runtime::run_sends_here(const std::function<void(boost::asio::io_context&)>& setup) {
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    if (stopped_ || sends_started_.load()) return;
    sends_started_.store(true, std::memory_order_release);
  }
  setup(sends_);
  run_lane(sends_);
}

Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& Runtime::sends(size_t i) {
  if (i == 0) return sends();
  if (Lane* lane = lanes_ready_[i - 1].load(std::memory_order_acquire)) return lane->io;
  std::lock_guard<std::mutex> lock(workers_mutex_);
  auto& lane = lanes_[i - 1];
  if (!lane) {
    lane = std::make_unique<Lane>();
    // After a shutdown the lane is never run: work posted to it is dropped.
    if (!stopped_) lane->thread = std::thread([io = &lane->io] { run_send_lane(*io); });
    lanes_ready_[i - 1].store(lane.get(), std::memory_order_release);
  }
  return lane->io;
}

boost::asio::thread_pool& Runtime::blocking() {
  if (auto* pool = blocking_ready_.load(std::memory_order_acquire)) return *pool;
  std::lock_guard<std::mutex> lock(blocking_mutex_);
  if (!blocking_) {
    blocking_ = std::make_unique<boost::asio::thread_pool>(threads_);
    blocking_ready_.store(blocking_.get(), std::memory_order_release);
  }
  return *blocking_;
}

void Runtime::shutdown() {
  std::thread first, sends;
  std::vector<std::thread> lanes;
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    if (stopped_) return;
    stopped_ = true;
    first = std::move(first_worker_);
    sends = std::move(sends_thread_);
    for (auto& lane : lanes_) {
      if (!lane) continue;
      lane->guard.reset();
      lane->io.stop();
      lanes.push_back(std::move(lane->thread));
    }
  }
  guard_.reset();
  sends_guard_.reset();
  io_.stop();
  sends_.stop();
  if (first.joinable()) first.join();
  if (sends.joinable()) sends.join();
  for (auto& t : lanes)
    if (t.joinable()) t.join();
  {
    std::lock_guard<std::mutex> lock(blocking_mutex_);
    if (blocking_) {
      blocking_->stop();
      blocking_->join();
    }
  }
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Runtime& Runtime::current() {
  Runtime* r = g_current.load();
  if (!r) std::abort();
  return *r;
}

}  // namespace velkin
