#pragma once
// The sse.* methods and the state they work on.
#include <memory>

#include "dispatch/family_methods.hpp"
#include "dispatch/event_sink.hpp"
#include "http/http_state.hpp"
#include "sse/sse_registry.hpp"

namespace velkin {

struct SseContext {
  SseRegistry* sse_registry;  // owned by the AppState
  std::shared_ptr<HttpState> http_state;
  std::shared_ptr<EventSink> events;
};

void add_sse_methods(FamilyMethods<SseContext> t);

}  // namespace velkin
