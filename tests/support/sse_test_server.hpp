#pragma once
// Test support: the local event-stream server (tests/servers/sse_test_server.mjs)
// in a Node process, started for a test and stopped when it ends.
#include <string>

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
  int pid_ = -1;
  int in_ = -1;
};

}  // namespace velkin::test
