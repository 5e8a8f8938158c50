// The send lanes' loop: work posted to a lane runs on its thread, the thread
// sleeps once the work is done (it polls only for a moment first), and it
// ends when the runtime shuts down.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "dispatch/runtime.hpp"

using namespace velkin;
using namespace std::chrono_literals;

namespace {
std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

TEST(SendLane, RunsItsWorkThenSleepsAndEndsWithTheRuntime) {
  Runtime runtime(1);
  std::promise<std::pair<std::thread::id, clockid_t>> lane;
  std::thread reader([&] {
    runtime.run_sends_here([&](boost::asio::io_context&) {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      lane.set_value({std::this_thread::get_id(), clock});
    });
  });
  const std::pair<std::thread::id, clockid_t> lane_thread = lane.get_future().get();
  const std::thread::id lane_id = lane_thread.first;
  const clockid_t clock = lane_thread.second;

  // Bursts of work, each a while after the last, all run on the lane's thread.
  std::atomic<int> ran{0};
  std::atomic<bool> elsewhere{false};
  for (int burst = 0; burst < 20; ++burst) {
    for (int i = 0; i < 10; ++i)
      boost::asio::post(runtime.sends(), [&] {
        if (std::this_thread::get_id() != lane_id) elsewhere = true;
        ++ran;
      });
    std::this_thread::sleep_for(2ms);
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(elsewhere);

  // Idle, the thread sleeps: over half a second it uses next to no processor time.
  std::this_thread::sleep_for(50ms);
  auto before = cpu_time(clock);
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(cpu_time(clock) - before, 50ms);

  runtime.shutdown();
  reader.join();
}
