#include "dispatch/runtime.hpp"

#include <atomic>
#include <cstdlib>

namespace velkin {

namespace {
std::atomic<Runtime*> g_current{nullptr};
unsigned default_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(unsigned threads)
    : io_(static_cast<int>(threads == 0 ? default_threads() : threads)),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_(threads == 0 ? default_threads() : threads) {
  unsigned n = threads == 0 ? default_threads() : threads;
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
  g_current.store(this);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

Runtime& Runtime::current() {
  Runtime* r = g_current.load();
  if (!r) std::abort();
  return *r;
}

}  // namespace velkin
