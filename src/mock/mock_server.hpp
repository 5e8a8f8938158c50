#pragma once
// The HTTP/1.1 server of one mock: accepts connections on its listener and
// hands every request to the mock request handler.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "mock/mock_routes.hpp"

namespace velkin {

class MockServer {
 public:
  // Starts serving on a bound, listening acceptor of the runtime.
  static std::shared_ptr<MockServer> serve(boost::asio::ip::tcp::acceptor acceptor,
                                           std::shared_ptr<MockServerState> state);

  virtual ~MockServer() = default;
  // Graceful stop: no new connections, idle connections closed at once,
  // requests in flight answered (then their connections close). Whatever is
  // still open after `grace` is dropped. `done` runs once, on a runtime
  // thread, when the server has ended either way.
  virtual void stop(std::chrono::milliseconds grace, std::function<void()> done) = 0;
  // Drops the listener and every connection now; held responses are never
  // sent. Does not wait.
  virtual void abort() = 0;
};

// The status line and header block of a mock response: the route's headers
// without its framing headers, then the server's date (unless the route
// sets one), the real length (for statuses with a body; a HEAD answer
// announces the same length and sends no body) and the connection header.
// `close`: the connection closes after this response; `keep_alive_10`: an
// HTTP/1.0 client asked to keep the connection.
std::string mock_response_head(const MockAnswer& answer, bool close, bool keep_alive_10);
// The same head appended to `out`.
void append_mock_response_head(std::string& out, const MockAnswer& answer, bool close, bool keep_alive_10);
// A failure of the listener: the system's text as code "io".
AppError mock_io_error(const boost::system::error_code& ec);
// Binding or listening: a taken address is port_in_use (naming the requested
// port), any other failure io with the system's text.
AppError mock_bind_error(const boost::system::error_code& ec, uint16_t port);

// Whether a response with this status carries a body (and a length).
bool status_has_body(uint16_t status);
// Whether the route's own headers ask to close the connection.
bool headers_ask_close(const StringPairs& headers);

}  // namespace velkin
