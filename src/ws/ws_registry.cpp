/*
 * Carries texts from callers to the connection that writes them. The registry maps an id to a
 * WsSender, whose queue is shared with the connection; a push wakes the connection, which then
 * pops items one by one. Destroying the sender closes the sending side, so dropping a registry
 * entry is what asks for a close. Registry and queue each guard their state with their own mutex.
 */
#include "ws/ws_registry.hpp"

#include "base/app_error.hpp"

namespace velkin {

bool WsQueue::push(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiving_closed_) return false;
    texts_.push_back(std::move(text));
  }
  // Called after the lock is released, so a callback that pops directly would not deadlock.
  wake_();
  return true;
}

void WsQueue::close_sending() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sending_closed_ = true;
  }
  wake_();
}

void WsQueue::close_receiving() {
  std::lock_guard<std::mutex> lock(mutex_);
  receiving_closed_ = true;
  texts_.clear();
}

WsQueue::Item WsQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  Item item;
  if (!texts_.empty()) {
    item.kind = Item::Text;
    item.text = std::move(texts_.front());
    texts_.pop_front();
  } else if (sending_closed_) {
    // Reported only once the texts are drained, so those queued before a close still come out
    // first.
    item.kind = Item::Closed;
  }
  return item;
}

WsSender::~WsSender() { queue_->close_sending(); }

void WsRegistry::insert(const std::string& id, std::unique_ptr<WsSender> sender) {
  // Declared outside the lock so that a replaced sender is destroyed after unlocking; its
  // destructor wakes the old connection, which then closes.
  std::unique_ptr<WsSender> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = senders_[id];
    replaced = std::move(slot);
    slot = std::move(sender);
  }
}

void WsRegistry::send(const std::string& id, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = senders_.find(id);
  if (it == senders_.end()) throw AppError("not_found", "WebSocket " + id + " is not open");
  // push runs the wake callback while the registry's mutex is held, so that callback must not call
  // back into the registry.
  if (!it->second->push(std::move(text))) throw AppError("not_found", "WebSocket " + id + " is closed");
}

void WsRegistry::close(const std::string& id) {
  std::unique_ptr<WsSender> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = senders_.find(id);
    if (it == senders_.end()) return;
    removed = std::move(it->second);
    senders_.erase(it);
  }
}

void WsRegistry::remove_if_same(const std::string& id, const WsQueue* own) {
  std::unique_ptr<WsSender> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = senders_.find(id);
    // A newer connection may have taken over the id; comparing queues keeps an old one from
    // removing it.
    if (it == senders_.end() || it->second->queue() != own) return;
    removed = std::move(it->second);
    senders_.erase(it);
  }
}

}  // namespace velkin
