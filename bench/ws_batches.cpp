// WebSocket batches: ws.send into an open connection, and the rate at which
// a burst of server messages comes out as events.
#include <chrono>
#include <cstdio>
#include <memory>

#include "batches.hpp"
#include "support/ws_test_server.hpp"

namespace velkin::bench {

namespace {

// The server starts on first use and is then shared by both connections until the program exits.
velkin::test::WsTestServer& ws_server() {
  static auto server = std::make_unique<velkin::test::WsTestServer>();
  return *server;
}

void burst_rate(Engine& e) {
  const size_t count = 100000;
  e.ok("ws.connect", {{"id", "bench-burst"}, {"url", ws_server().url("/")}});
  // The clock starts before the request, so the time includes the server's receiving the command.
  auto start = std::chrono::steady_clock::now();
  e.send("burst", "ws.send", {{"id", "bench-burst"}, {"text", "!burst " + std::to_string(count)}});
  size_t got = 0;
  while (got < count) {
    auto line = e.read_line(std::chrono::seconds(120));
    if (!line) break;
    json v = json::parse(*line);
    // The answer to ws.send and other events arrive on the same stream, so only events of type
    // "message" count towards the total.
    if (v.contains("event") && v["event"].value("type", "") == "message") ++got;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %8zu msg %10.0f msg/s\n", "ws message events (burst)", got, got / secs);
  std::fflush(stdout);
  e.ok("ws.close", {{"id", "bench-burst"}});
}

}  // namespace

void add_ws_batches(std::vector<Batch>& b) {
  b.push_back(
      {"ws.send (local server)",
       [](size_t i) {
         return std::pair<std::string, json>{"ws.send", {{"id", "bench-ws"}, {"text", "message " + std::to_string(i)}}};
       },
       50000,
       [](Engine& e) {
         // The burst runs on its own connection and closes it before the next one opens.
         burst_rate(e);
         // Opens the connection that the generated requests name as "bench-ws", so this function
         // has to run before they are sent.
         e.ok("ws.connect", {{"id", "bench-ws"}, {"url", ws_server().url("/sink")}});
       }});
}

}  // namespace velkin::bench
