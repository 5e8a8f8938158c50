#pragma once
// The ws.* methods and the state they work on.
#include <memory>

#include "dispatch/family_methods.hpp"
#include "dispatch/event_sink.hpp"
#include "ws/ws_registry.hpp"

namespace velkin {

struct WsContext {
  std::shared_ptr<WsRegistry> ws_registry;
  std::shared_ptr<EventSink> events;
};

void add_ws_methods(FamilyMethods<WsContext> t);

}  // namespace velkin
