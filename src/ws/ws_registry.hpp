#pragma once
// Open WebSocket connections by id: each entry is the sending end of that
// connection's outgoing text queue.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velkin {

// The unbounded queue of texts between the ws.send calls and one connection
// task. One sending end (WsSender) and one receiving end (the task).
class WsQueue {
 public:
  // `wake` runs (without any lock held) after every push and on close, so
  // that the task looks at the queue again. It must not block.
  explicit WsQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False when the receiving end is gone.
  bool push(std::string text);
  // The sending end was dropped.
  void close_sending();
  // The receiving end is gone; later pushes fail.
  void close_receiving();

  struct Item {
    enum Kind { Text, Empty, Closed } kind = Empty;
    std::string text;
  };
  // The next queued text, else Closed once the sending end is gone and the
  // queue is drained, else Empty.
  Item pop();

 private:
  std::mutex mutex_;
  std::deque<std::string> texts_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  std::function<void()> wake_;
};

// The one sending end of a queue; dropping it closes the queue.
class WsSender {
 public:
  explicit WsSender(std::shared_ptr<WsQueue> queue) : queue_(std::move(queue)) {}
  ~WsSender();
  WsSender(const WsSender&) = delete;
  WsSender& operator=(const WsSender&) = delete;
  bool push(std::string text) { return queue_->push(std::move(text)); }
  const WsQueue* queue() const { return queue_.get(); }

 private:
  std::shared_ptr<WsQueue> queue_;
};

class WsRegistry {
 public:
  WsRegistry() = default;
  WsRegistry(const WsRegistry&) = delete;
  WsRegistry& operator=(const WsRegistry&) = delete;

  // Stores the sender under id; an entry already there is replaced and its
  // sender dropped (after the lock is released), which closes that queue.
  void insert(const std::string& id, std::unique_ptr<WsSender> sender);
  // Queues one text. Throws AppError not_found when the id is not registered
  // or its queue has no reader.
  void send(const std::string& id, std::string text);
  // Removes the id's entry, closing its queue; unknown ids are no error.
  void close(const std::string& id);
  // Removes the id's entry only if it still is the sending end of `own`
  // (a later connection under the same id stays).
  void remove_if_same(const std::string& id, const WsQueue* own);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<WsSender>> senders_;
};

}  // namespace velkin
