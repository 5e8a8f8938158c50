#pragma once
// A value handed over once, from any thread, to one coroutine that awaits
// it on the runtime. The first value set wins; later ones are dropped. Set
// on one of the runtime's threads, the value resumes the waiting coroutine
// on that thread once the current handler returns.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velkin {

template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // True when this call delivered the value.
  bool set(T value) const {
    std::function<void()> resume;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return false;
      state_->value = std::move(value);
      resume = std::move(state_->resume);
    }
    if (resume) resume();
    return true;
  }

  bool is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  // Waits for the value and returns a copy of it.
  boost::asio::awaitable<T> wait() const {
    // Only trivially destructible temporaries inside the co_await: GCC 12
    // may destroy others twice.
    std::shared_ptr<State> st = state_;
    {
      // Already there: no suspension.
      std::unique_lock lock(st->mutex);
      if (st->value) co_return *st->value;
    }
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(Initiation{st.get()},
                                                                                        boost::asio::use_awaitable);
    std::lock_guard lock(st->mutex);
    co_return *st->value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::function<void()> resume;
  };
  struct Initiation {
    State* st;  // kept alive by the waiting coroutine
    template <class Handler>
    void operator()(Handler handler) const {
      std::unique_lock lock(st->mutex);
      if (st->value) {
        lock.unlock();
        boost::asio::defer(std::move(handler));
        return;
      }
      auto held = std::make_shared<Handler>(std::move(handler));
      st->resume = [held]() { boost::asio::defer(std::move(*held)); };
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace velkin
