#pragma once
// Running server-sent-event streams by id: the stop handle of each stream.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/http_state.hpp"

namespace velkin {

class SseRegistry {
 public:
  SseRegistry() = default;
  SseRegistry(const SseRegistry&) = delete;
  SseRegistry& operator=(const SseRegistry&) = delete;

  // Stores the handle under the id. A handle already there is released
  // without stopping its stream.
  void insert(const std::string& id, std::shared_ptr<AbortHandle> handle);
  // Removes the id's handle; when there was one, calls `removed` with it while
  // the lock is still held, and answers true.
  bool remove(const std::string& id, const std::function<void(AbortHandle&)>& removed);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AbortHandle>> streams_;
};

}  // namespace velkin
