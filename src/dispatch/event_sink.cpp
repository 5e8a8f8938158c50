/*
 * Routes events written as text through emit by parsing them, and stamps new events with the time.
 */
#include "dispatch/event_sink.hpp"

#include "base/clock.hpp"

namespace velkin {

void EventSink::emit_text(std::string&& payload) { emit(json::parse(payload)); }

json engine_event(const char* channel, const char* type, const std::string& id) {
  return json{{"channel", channel}, {"type", type}, {"id", id}, {"ts", now_ms()}};
}

}  // namespace velkin
