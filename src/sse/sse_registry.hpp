#pragma once
// Running server-sent-event streams by id.
#include <mutex>

namespace velkin {

class SseRegistry {
 public:
  SseRegistry() = default;

 private:
  std::mutex mutex_;
};

}  // namespace velkin
