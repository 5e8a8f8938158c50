#pragma once
// The mock.* methods and the state they work on.
#include <memory>

#include "dispatch/family_methods.hpp"
#include "dispatch/event_sink.hpp"
#include "mock/mock_registry.hpp"

namespace velkin {

struct MockContext {
  MockRegistry* mock_registry;  // owned by the AppState
  std::shared_ptr<EventSink> events;
};

void add_mock_methods(FamilyMethods<MockContext> t);

}  // namespace velkin
