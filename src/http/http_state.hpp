#pragma once
// The HTTP part of the engine state: the store handle, the cached clients,
// the sends in flight, the cached response bodies and the cookie-jar lock.
#include <memory>
#include <mutex>

#include "store/store.hpp"

namespace velkin {

struct HttpState {
  explicit HttpState(std::shared_ptr<Store> s) : store(std::move(s)) {}

  std::shared_ptr<Store> store;
  // Held across each load, change and save of a project's cookie jar; taken
  // before the store's mutex.
  std::mutex cookie_jar_lock;
};

}  // namespace velkin
