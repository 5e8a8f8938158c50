#pragma once
// Running mock servers by id.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dispatch/event_sink.hpp"

namespace velkin {

class MockServer;
class MockServerState;
struct StartParams;
struct UpdateParams;

// One registry entry.
struct RunningMock {
  std::string url;
  std::shared_ptr<MockServerState> state;
  std::shared_ptr<MockServer> server;  // the serve task and its stop signal
  uint16_t port = 0;
};

class MockRegistry {
 public:
  // How long a stop lets open requests finish before dropping them.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

  MockRegistry() = default;
  ~MockRegistry();
  MockRegistry(const MockRegistry&) = delete;
  MockRegistry& operator=(const MockRegistry&) = delete;

  // Compiles the routes, binds 127.0.0.1:port and starts serving.
  // Answers {id, port, url}; throws AppError.
  json start(const StartParams& params, std::shared_ptr<EventSink> events);
  // Removes the server and stops it; `done` runs once it has ended or been
  // dropped after the grace period (at once for an unknown id).
  void stop(const std::string& id, std::function<void()> done);
  // [{id, port, routes, url}] by id in byte order.
  json list() const;
  // Replaces the server's route table whole; throws AppError.
  void update_routes(const UpdateParams& params);
  // Stops every server without waiting for any of them.
  void stop_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RunningMock> servers_;
};

}  // namespace velkin
