/*
 * Serves WebSocket test connections with blocking calls: one thread accepts, and an accepted
 * connection gets its own thread, which runs `serve` and then `run_session`. The request path
 * picks how the handshake is answered, and the client's messages drive what follows. What happened
 * is written to a `Session` through `Impl::update`, which wakes tests blocked in `wait_for`. One
 * mutex guards the sessions, the open descriptors, the thread list and the stop flag. To stop, the
 * destructor shuts sockets down to wake blocked calls and then joins the threads.
 */
#include "support/ws_test_server.hpp"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace velkin::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct WsTestServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<net::ssl::context> tls;
  std::mutex mutex;
  std::condition_variable changed;
  // Grows and never shrinks, so an index stays good where a reference would not survive a
  // reallocation.
  std::vector<Session> sessions;
  // Descriptors of running sessions, kept so that the destructor can wake threads blocked in a
  // read.
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  bool stopping = false;

  // Runs `f` with the mutex held. The mutex is not recursive, so `f` must not call anything that
  // locks it.
  template <class F>
  void update(size_t index, F&& f) {
    std::lock_guard<std::mutex> lock(mutex);
    f(sessions[index]);
    changed.notify_all();
  }

  void serve(tcp::socket socket);
  template <class Ws>
  void run_session(Ws& ws, size_t index);
};

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

// `ws.next_layer()` is the TLS stream or the bare TCP socket, which lets the HTTP steps below
// serve both.
template <class Ws>
void WsTestServer::Impl::run_session(Ws& ws, size_t index) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  error_code ec;
  // The upgrade request is read before Beast's handshake, so the path can decide whether there is
  // a handshake at all.
  http::read(ws.next_layer(), buf, req, ec);
  if (ec) return;
  std::string target(req.target());
  update(index, [&](Session& s) {
    s.target = target;
    for (const auto& field : req) s.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  });
  if (target.rfind("/reject/", 0) == 0) {
    // "/reject/" has 8 characters, so "/reject/403" leaves "403"; the 11 means HTTP/1.1.
    http::response<http::string_body> res{static_cast<http::status>(std::stoi(target.substr(8))), 11};
    res.body() = "no";
    res.prepare_payload();
    http::write(ws.next_layer(), res, ec);
    return;
  }
  if (target == "/silent") {
    // Never answers; waits for the client to give up.
    char byte;
    ws.next_layer().read_some(net::buffer(&byte, 1), ec);
    return;
  }
  std::string chosen;
  if (target == "/choose") {
    std::string offered(req[http::field::sec_websocket_protocol]);
    // "a, b" gives "a". Without a comma `find` returns npos and the whole value is taken; without
    // the header the value is empty and no subprotocol is answered.
    chosen = offered.substr(0, offered.find(','));
  } else if (target.rfind("/protocol/", 0) == 0) {
    chosen = target.substr(10);
  }
  std::string extension = target.rfind("/extension/", 0) == 0 ? target.substr(11) : "";
  // The decorator edits the response that `accept` builds, so it must be set before that call.
  ws.set_option(websocket::stream_base::decorator([chosen, extension](websocket::response_type& res) {
    if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
    if (!extension.empty()) res.set(http::field::sec_websocket_extensions, extension);
  }));
  ws.accept(req, ec);
  if (ec) return;
  if (target == "/greet") {
    ws.text(true);
    ws.write(net::buffer(std::string("hello")), ec);
  }
  for (;;) {
    beast::flat_buffer msg;
    ws.read(msg, ec);
    if (ec) {
      // By the time `read` reports `closed`, Beast has answered the client's Close frame. Other
      // errors, such as a cut connection, leave `close_received` false.
      if (ec == websocket::error::closed) {
        int code = ws.reason().code;
        update(index, [&](Session& s) {
          s.close_received = true;
          s.close_code = code;
        });
      }
      return;
    }
    std::string data = beast::buffers_to_string(msg.data());
    const bool text = ws.got_text();
    if (text && data.rfind("!", 0) == 0) {
      // "!close 1000 bye" has its first space at 6, so 5 characters from position 1 give "close"
      // and the rest, "1000 bye", is the argument. "!ping" has no space and gets an empty
      // argument.
      std::string cmd = data.substr(1, data.find(' ') == std::string::npos ? std::string::npos : data.find(' ') - 1);
      std::string arg = data.find(' ') == std::string::npos ? "" : data.substr(data.find(' ') + 1);
      if (cmd == "binary") {
        ws.binary(true);
        ws.write(net::buffer(from_hex(arg)), ec);
      } else if (cmd == "hextext") {
        ws.text(true);
        ws.write(net::buffer(from_hex(arg)), ec);
      } else if (cmd == "text") {
        ws.text(true);
        ws.write(net::buffer(arg), ec);
      } else if (cmd == "burst") {
        ws.text(true);
        int n = std::stoi(arg);
        for (int i = 0; i < n && !ec; ++i) ws.write(net::buffer(std::to_string(i)), ec);
      } else if (cmd == "close") {
        size_t sp = arg.find(' ');
        websocket::close_reason reason(static_cast<uint16_t>(std::stoi(arg.substr(0, sp))));
        if (sp != std::string::npos) reason.reason = arg.substr(sp + 1);
        // `close` sends the frame and waits for the client's own Close, so on success `reason()`
        // holds what the client sent.
        ws.close(reason, ec);
        if (!ec) {
          int code = ws.reason().code;
          update(index, [&](Session& s) {
            s.close_received = true;
            s.close_code = code;
          });
        }
        return;
      } else if (cmd == "closehold") {
        // A Close frame, then the socket stays open until the client lets go.
        net::write(ws.next_layer(), net::buffer(std::string("\x88\x00", 2)), ec);
        std::string rest;
        char chunk[256];
        while (!ec) rest.append(chunk, ws.next_layer().read_some(net::buffer(chunk), ec));
        // The bytes were read below the WebSocket layer, so the frame is recognised by hand: 0x88
        // is the final-frame bit with opcode 8, Close. If the client sends some other frame first,
        // this stays false.
        update(index, [&](Session& s) { s.close_received = !rest.empty() && static_cast<uint8_t>(rest[0]) == 0x88; });
        return;
      } else if (cmd == "ping") {
        ws.ping({}, ec);
      } else if (cmd == "drop") {
        beast::get_lowest_layer(ws).close(ec);
        return;
      }
      // Commands are neither recorded nor echoed, and they work on /sink too, since its check
      // comes later. A write that failed on a broken connection is noticed by the next `read`,
      // which ends the loop.
      continue;
    }
    if (target == "/sink") continue;
    update(index, [&](Session& s) { s.received.push_back(data); });
    // Repeats the kind of the message just read; otherwise the stream would keep the kind set by
    // an earlier command.
    ws.text(text);
    ws.write(msg.data(), ec);
  }
}

void WsTestServer::Impl::serve(tcp::socket socket) {
  size_t index;
  // Taken now because the socket is moved into the stream below.
  int fd = socket.native_handle();
  {
    std::lock_guard<std::mutex> lock(mutex);
    index = sessions.size();
    // Listed before the TLS handshake, so a client that fails it still appears, with an empty
    // target and, in the end, `ended` set.
    sessions.emplace_back();
    open_fds.insert(fd);
  }
  if (tls) {
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *tls);
    error_code ec;
    ws.next_layer().handshake(net::ssl::stream_base::server, ec);
    if (!ec) run_session(ws, index);
    std::lock_guard<std::mutex> lock(mutex);
    open_fds.erase(fd);
  } else {
    websocket::stream<tcp::socket> ws(std::move(socket));
    run_session(ws, index);
    std::lock_guard<std::mutex> lock(mutex);
    open_fds.erase(fd);
  }
  // Stands after both branches so that their lock is released, which `update` needs, and the
  // stream is destroyed: when a test sees `ended`, the server's socket is closed.
  update(index, [](Session& s) { s.ended = true; });
}

WsTestServer::WsTestServer(bool tls) : impl_(std::make_unique<Impl>()), tls_(tls) {
  if (tls) {
    dir_.emplace();
    cert_path_ = (dir_->path() / "cert.pem").string();
    const std::string key = (dir_->path() / "key.pem").string();
    // Needs the openssl tool on the PATH. The IP entry in subjectAltName lets a client that checks
    // host names accept 127.0.0.1.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert_path_ +
                            "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(cert_path_);
    impl_->tls->use_private_key_file(key, net::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is read back after the bind.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The socket is already listening, so a client can connect as soon as the constructor returns.
  // The raw `Impl` pointer stays good because the destructor joins this thread before `impl_` is
  // freed.
  acceptor_ = std::thread([impl = impl_.get()] {
    for (;;) {
      error_code ec;
      tcp::socket socket = impl->acceptor.accept(ec);
      std::lock_guard<std::mutex> lock(impl->mutex);
      // Tested before `ec`: the destructor's shutdown makes `accept` fail, and `continue` would
      // then loop instead of ending the thread.
      if (impl->stopping) return;
      if (ec) continue;
      impl->threads.emplace_back([impl, s = std::move(socket)]() mutable { impl->serve(std::move(s)); });
    }
  });
}

WsTestServer::~WsTestServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the same lock as the shutdown, so the acceptor thread finds the flag set once it
    // wakes and gets the mutex.
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Shut down rather than closed, as the session threads still own these sockets; their blocked
    // reads return and the sessions end.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined first, so that no session thread can be added after the list is taken.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    threads.swap(impl_->threads);
  }
  // Joined without the mutex, because an ending session takes it to set `ended`; holding it here
  // would deadlock.
  for (auto& t : threads) t.join();
}

std::string WsTestServer::url(const std::string& path) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<WsTestServer::Session> WsTestServer::sessions() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Returns a copy, so the caller can look at it while sessions go on changing.
  return impl_->sessions;
}

bool WsTestServer::wait_for(const std::function<bool(const std::vector<Session>&)>& pred,
                            std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // `pred` is tested at once and again after each wake-up, with the mutex held, so it must not
  // call `sessions()` or it would deadlock.
  return impl_->changed.wait_for(lock, limit, [&] { return pred(impl_->sessions); });
}

}  // namespace velkin::test
