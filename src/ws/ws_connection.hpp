#pragma once
// WebSocket connections: the params of ws.connect, the opening handshake and
// the connection task that reports everything as events on channel "ws".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/event_sink.hpp"
#include "base/params.hpp"
#include "ws/ws_registry.hpp"

namespace velkin {

struct WsConnect {
  std::string id;
  std::string url;
  StringPairs headers;
  std::vector<std::string> protocols;
  bool verify_tls = true;
};

// The params of ws.connect: an object, or an array in field order.
// Throws AppError invalid_params with the reader's message.
WsConnect read_ws_connect(const json& params);

// What the opening handshake sends and where it goes.
struct WsHandshakePlan {
  std::string scheme;      // lower case, not yet checked
  std::string host;        // for name lookup and TLS (IPv6 without brackets)
  std::string port;        // the written port, else the scheme's default
  std::string target;      // path and query
  StringPairs headers;     // in sending order
  bool key_given = false;  // the caller set Sec-WebSocket-Key
  std::vector<std::string> protocols;
};

// Checks the URL, headers and protocols (throws AppError) and lays out the
// request. The Sec-WebSocket-Key value is `key`.
WsHandshakePlan plan_ws_handshake(const WsConnect& params, const std::string& key);

// Checks the params (throws AppError unsupported or invalid_params at once),
// then connects, runs the handshake, registers the connection, emits the
// open event and starts the connection task, and calls done with nothing.
// A connection failure calls done with a ws_connect error; nothing is
// registered or emitted then.
void open_ws_connection(WsConnect params, std::shared_ptr<WsRegistry> registry, std::shared_ptr<EventSink> events,
                        std::function<void(std::optional<AppError>)> done);

}  // namespace velkin
