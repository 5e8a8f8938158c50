#pragma once
// The engine's outbound event channel.
#include <memory>

#include "base/app_error.hpp"

namespace velkin {

// Takes EngineEvent payloads {channel, type, id, ts, ...}. Safe to call from
// any thread at any time; never reports a failure to deliver.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(json payload) = 0;
};

// Builds the common members of an event; `ts` is the wall clock now.
json engine_event(const char* channel, const char* type, const std::string& id);

}  // namespace velkin
