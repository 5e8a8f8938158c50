#pragma once
// Test support: the local event-stream server (tests/servers/sse_test_server.mjs)
// in a Node process, started for a test and stopped when it ends.
#include <string>

#include "support/node_server.hpp"

namespace velkin::test {

class SseTestServer {
 public:
  SseTestServer();
  ~SseTestServer();
  SseTestServer(const SseTestServer&) = delete;
  SseTestServer& operator=(const SseTestServer&) = delete;

  int port = 0;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

 private:
  NodeServer server_;
};

}  // namespace velkin::test
