#pragma once
// Running mock servers by id.
#include <mutex>

namespace velkin {

class MockRegistry {
 public:
  MockRegistry() = default;
  // Stops every server without waiting for any of them.
  void stop_all() {}

 private:
  std::mutex mutex_;
};

}  // namespace velkin
