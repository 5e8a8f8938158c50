#pragma once
// Server-sent-event streams: each stream sends its request through the
// HTTP transport, reads the body as an event stream while it arrives, and
// reports the open, every event, an error and the end on channel "sse".
#include <memory>
#include <string>

#include "dispatch/event_sink.hpp"
#include "http/http_state.hpp"
#include "http/wire.hpp"
#include "sse/sse_registry.hpp"

namespace velkin {

// Starts the stream for the request and registers it under the request's id.
// Returns at once; everything later arrives as events.
void open_sse_stream(SseRegistry& registry, std::shared_ptr<HttpState> http, WireRequest request,
                     std::shared_ptr<EventSink> events);

// Stops the id's stream and emits its close event; an unknown id does nothing.
void close_sse_stream(SseRegistry& registry, const std::string& id, EventSink& events);

}  // namespace velkin
