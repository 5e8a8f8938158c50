#pragma once
// Test support: a WebSocket server on 127.0.0.1 (plain, or TLS with a fresh
// self-signed certificate), run on threads of the test process.
//
// Routes by the request path:
//   /reject/NNN     answers HTTP status NNN instead of upgrading
//   /choose         accepts and picks the first requested subprotocol
//   /protocol/NAME  accepts and answers the subprotocol NAME
//   /extension/NAME accepts and answers the extension NAME
//   /greet          accepts and sends the text "hello" at once
//   /silent         reads the request and never answers
//   /sink           accepts, then neither echoes nor records messages
//   anything else   accepts
// After the handshake, text messages starting with "!" are commands, and
// every other message is echoed back as it came (text or binary):
//   !binary HEX     sends the bytes as a binary message
//   !text TEXT      sends TEXT (possibly empty) as a text message
//   !hextext HEX    sends the bytes as a text message, UTF-8 or not
//   !burst N        sends the texts "0" to "N-1"
//   !ping           sends a ping
//   !close CODE WHY sends a Close frame with that code and reason
//   !drop           closes the TCP connection without a Close frame
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/engine_process.hpp"

namespace velkin::test {

class WsTestServer {
 public:
  explicit WsTestServer(bool tls = false);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // The PEM of the self-signed certificate (TLS only).
  std::string cert_path() const { return cert_path_; }

  // One accepted connection, as the server saw it.
  struct Session {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::vector<std::string> received;                         // messages other than commands
    bool close_received = false;
    int close_code = -1;  // 0 when the Close frame carried no code
    bool ended = false;
  };
  std::vector<Session> sessions();
  // Waits until pred holds for the sessions; false after the limit.
  bool wait_for(const std::function<bool(const std::vector<Session>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread acceptor_;
  int port_ = 0;
  bool tls_ = false;
  std::string cert_path_;
  std::optional<TempDir> dir_;
};

}  // namespace velkin::test
