/*
 * Starts the event-stream server and takes its port from `info()`.
 */
#include "support/sse_test_server.hpp"

namespace velkin::test {

SseTestServer::SseTestServer() : server_("sse_test_server.mjs") { port = server_.info()["port"]; }

SseTestServer::~SseTestServer() = default;

}  // namespace velkin::test
