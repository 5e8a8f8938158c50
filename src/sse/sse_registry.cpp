/*
 * Keeps the stop handles in a map behind one mutex, so inserting and removing an id exclude each
 * other.
 */
#include "sse/sse_registry.hpp"

namespace velkin {

void SseRegistry::insert(const std::string& id, std::shared_ptr<AbortHandle> handle) {
  std::shared_ptr<AbortHandle> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = streams_[id];
    replaced = std::move(slot);
    slot = std::move(handle);
  }
  // `replaced` goes here, outside the lock; its stream keeps running.
}

bool SseRegistry::remove(const std::string& id, const std::function<void(AbortHandle&)>& removed) {
  std::shared_ptr<AbortHandle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return false;
    handle = std::move(it->second);
    streams_.erase(it);
    // The mutex is not recursive, so the callback must not call this registry.
    if (removed) removed(*handle);
  }
  return true;
}

}  // namespace velkin
