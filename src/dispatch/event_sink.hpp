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
  // An event already written as compact JSON text (an object, keys sorted as
  // dump_json writes them), for events sent often. A sink that writes text
  // passes it through; this one reads it back and emits the value.
  virtual void emit_text(std::string&& payload);
};

// Builds the common members of an event; `ts` is the wall clock now.
json engine_event(const char* channel, const char* type, const std::string& id);

}  // namespace velkin
