#pragma once
// Open WebSocket connections by id.
#include <mutex>

namespace velkin {

class WsRegistry {
 public:
  WsRegistry() = default;

 private:
  std::mutex mutex_;
};

}  // namespace velkin
