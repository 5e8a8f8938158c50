// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "ws/ws_connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <type_traits>

#include "base/ascii.hpp"
#include "base/json_text.hpp"
#include "base/random.hpp"
#include "dispatch/runtime.hpp"
#include "http/render.hpp"
#include "ws/handshake_layer.hpp"
#include "ws/ws_handshake.hpp"

namespace velkin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Connecting, TLS and the opening handshake together.
constexpr auto kConnectLimit = std::chrono::seconds(30);
// How long a closing connection waits for the server's Close frame.
constexpr auto kCloseLimit = std::chrono::seconds(5);
// The largest message read; a larger one ends the connection with an error.
constexpr std::size_t kMessageLimit = std::size_t(64) << 20;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// ---- the connection -----------------------------------------------------------

using Strand = net::strand<net::io_context::executor_type>;
using PlainWs = websocket::stream<HandshakeLayer<beast::tcp_stream>>;
using TlsWs = websocket::stream<HandshakeLayer<beast::ssl_stream<beast::tcp_stream>>>;

using Done = std::function<void(std::optional<AppError>)>;

AppError connect_error(std::string message) { return AppError("ws_connect", std::move(message)); }

template <class Ws>
class WsTask : public std::enable_shared_from_this<WsTask<Ws>> {
 public:
  template <class... Args>
  WsTask(Strand strand, std::string id, std::shared_ptr<WsRegistry> registry, std::shared_ptr<EventSink> events,
         Args&&... stream_args)
      : strand_(strand),
        ws_(strand, std::forward<Args>(stream_args)...),
        resolver_(strand),
        watchdog_(strand),
        close_timer_(strand),
        id_(std::move(id)),
        registry_(std::move(registry)),
        events_(std::move(events)) {}

  static net::awaitable<void> open(std::shared_ptr<WsTask> self, WsHandshakePlan plan, std::string host_header,
                                   Done done) {
    std::optional<AppError> failure = co_await self->handshake(plan, host_header);
    if (failure) {
      self->state_ = State::failed;  // the time limit has nothing left to stop
      self->watchdog_.cancel();
      self->drop_socket();
      done(std::move(failure));
      co_return;
    }
    self->start(done);
  }

 private:
  // The connection's life. Only the strand touches it.
  enum class State {
    connecting,    // resolving, connecting, TLS and the opening handshake
    timed_out,     // the opening ran out of time; the handshake gives up
    failed,        // the opening failed; nothing was registered
    open,          // messages flow both ways
    peer_closing,  // the server sent a Close frame; the stream answers it
    closing,       // our Close frame is on its way
    closed,        // our closing handshake is over; the read loop ends next
    write_failed,  // a send failed and the socket was dropped
    finished,      // the close event went out
  };

  net::awaitable<std::optional<AppError>> handshake(const WsHandshakePlan& plan, const std::string& host_header) {
    auto self = this->shared_from_this();
    watchdog_.expires_after(kConnectLimit);
    watchdog_.async_wait([self](error_code ec) {
      if (ec || self->state_ != State::connecting) return;
      self->state_ = State::timed_out;
      self->resolver_.cancel();
      self->drop_socket();
    });
    auto timed_out = [] {
      return connect_error("Timed out after " + std::to_string(kConnectLimit.count()) +
                           " seconds while opening the connection");
    };

    error_code ec;
    auto endpoints =
        co_await resolver_.async_resolve(plan.host, plan.port, net::redirect_error(net::use_awaitable, ec));
    if (state_ == State::timed_out) co_return timed_out();
    if (ec) co_return connect_error("Could not resolve host '" + plan.host + "': " + ec.message());

    co_await beast::get_lowest_layer(ws_).async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (state_ == State::timed_out) co_return timed_out();
    if (ec) co_return connect_error("Could not connect to " + plan.host + " port " + plan.port + ": " + ec.message());
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);

    if constexpr (std::is_same_v<Ws, TlsWs>) {
      SSL* ssl = ws_.next_layer().next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      error_code addr_ec;
      net::ip::make_address(plan.host, addr_ec);
      if (addr_ec) {
        SSL_set_tlsext_host_name(ssl, plan.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, plan.host.c_str(), 0);
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, plan.host.c_str());
      }
      co_await ws_.next_layer().next_layer().async_handshake(net::ssl::stream_base::client,
                                                             net::redirect_error(net::use_awaitable, ec));
      if (state_ == State::timed_out) co_return timed_out();
      if (ec) {
        std::string text = "TLS handshake failed: " + ec.message();
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        co_return connect_error(text);
      }
    }

    // The opening handshake, on the layer below the WebSocket stream.
    auto& wire = ws_.next_layer().next_layer();
    std::string sent_key;
    http::request<http::empty_body> req{http::verb::get, plan.target, 11};
    for (const auto& [name, value] : plan.headers) {
      if (!plan.key_given && iequals(name, "sec-websocket-key")) {
        uint8_t raw[16];
        random_bytes(raw, sizeof raw);
        sent_key = base64_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
        req.insert(name, sent_key);
      } else {
        if (iequals(name, "sec-websocket-key")) sent_key = std::string(trim_blank(value));
        req.insert(name, value);
      }
    }
    co_await http::async_write(wire, req, net::redirect_error(net::use_awaitable, ec));
    if (state_ == State::timed_out) co_return timed_out();
    if (ec) co_return connect_error("Could not send the opening handshake: " + ec.message());
    beast::flat_buffer received;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    parser.header_limit(64 * 1024);
    co_await http::async_read_header(wire, received, parser, net::redirect_error(net::use_awaitable, ec));
    if (state_ == State::timed_out) co_return timed_out();
    if (ec) {
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::ssl::error::stream_truncated)
        co_return connect_error("The server closed the connection during the opening handshake");
      co_return connect_error("Could not read the server's handshake answer: " + ec.message());
    }
    const auto& res = parser.get();
    if (res.result_int() != 101) {
      std::string reason(res.reason());
      co_return connect_error("The server answered " + std::to_string(res.result_int()) +
                              (reason.empty() ? "" : " " + reason) + " instead of switching protocols");
    }
    if (!has_token(res[http::field::upgrade], "websocket"))
      co_return connect_error("The server's answer lacks the header 'Upgrade: websocket'");
    if (!has_token(res[http::field::connection], "upgrade"))
      co_return connect_error("The server's answer lacks the header 'Connection: Upgrade'");
    if (trim_blank(res[http::field::sec_websocket_accept]) != accept_for(sent_key))
      co_return connect_error("The server's Sec-WebSocket-Accept does not match the key sent");
    if (auto it = res.find(http::field::sec_websocket_protocol); it != res.end()) {
      std::string chosen(trim_blank(it->value()));
      bool requested = false;
      for (const auto& p : plan.protocols) requested = requested || p == chosen;
      if (!requested)
        co_return connect_error(plan.protocols.empty()
                                    ? "The server chose the subprotocol '" + chosen + "', but none was requested"
                                    : "The server chose the subprotocol '" + chosen + "', which was not requested");
    }
    if (auto it = res.find(http::field::sec_websocket_extensions); it != res.end() && !trim_blank(it->value()).empty())
      co_return connect_error("The server chose the extension '" + std::string(it->value()) +
                              "', which is not supported");

    // The stream takes over with the bytes that followed the answer.
    ws_.next_layer().arm(beast::buffers_to_string(received.data()));
    ws_.read_message_max(kMessageLimit);
    ws_.auto_fragment(false);  // each text goes out as one frame
    // A Close frame from the server ends the connection; the stream answers
    // it and then waits for the server to close the socket, which a server
    // may never do, so that wait is bounded too.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || state_ != State::open) return;
      state_ = State::peer_closing;
      close_timer_.expires_after(kCloseLimit);
      close_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        if (!ec) self->drop_socket();
      });
    });
    co_await ws_.async_handshake(host_header, plan.target, net::redirect_error(net::use_awaitable, ec));
    if (state_ == State::timed_out) co_return timed_out();
    if (ec) co_return connect_error("WebSocket handshake failed: " + ec.message());
    state_ = State::open;
    watchdog_.cancel();
    co_return std::nullopt;
  }

  // Registers the connection, emits the open event, answers the call and
  // starts reading and sending.
  void start(const Done& done) {
    std::weak_ptr<WsTask> weak = this->shared_from_this();
    queue_ = std::make_shared<WsQueue>([weak] {
      if (auto self = weak.lock()) net::post(self->strand_, [self] { self->pump(); });
    });
    registry_->insert(id_, std::make_unique<WsSender>(queue_));
    events_->emit(engine_event("ws", "open", id_));
    done(std::nullopt);
    read();
    pump();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) {
      if (state_ == State::open && ec != websocket::error::closed) emit_error(read_error_text(ec));
      read_done_ = true;
      if (writing_) drop_socket();
      maybe_finish();
      return;
    }
    if (state_ == State::open || state_ == State::peer_closing) {
      json event = engine_event("ws", "message", id_);
      const bool text = ws_.got_text();
      std::string data = beast::buffers_to_string(buffer_.data());
      event["data"] = text ? std::move(data) : base64_encode(data);
      event["binary"] = !text;
      events_->emit(std::move(event));
    }
    buffer_.clear();
    if (buffer_.capacity() > (std::size_t(1) << 20)) buffer_.shrink_to_fit();
    // Once our Close frame is out, the closing handshake reads what is left
    // (and drops it, as above). A read started now would wait on the stream
    // while the handshake waits on the read, and neither would ever end.
    if (state_ == State::closing) {
      read_done_ = true;
      return;
    }
    read();
  }

  static std::string read_error_text(const error_code& ec) {
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated || ec == http::error::end_of_stream)
      return "Connection closed without a closing handshake";
    return ec.message();
  }

  void emit_error(std::string text) {
    json event = engine_event("ws", "error", id_);
    event["data"] = std::move(text);
    events_->emit(std::move(event));
  }

  // Sends the queued texts one at a time; once the queue is closed and
  // drained, sends a Close frame.
  void pump() {
    if (writing_ || read_done_ || (state_ != State::open && state_ != State::peer_closing)) return;
    WsQueue::Item item = queue_->pop();
    if (item.kind == WsQueue::Item::Text) {
      writing_ = true;
      outgoing_ = std::move(item.text);
      ws_.text(true);
      ws_.async_write(net::buffer(outgoing_), [self = this->shared_from_this()](error_code ec, std::size_t) {
        self->writing_ = false;
        self->outgoing_.clear();
        if (ec) {
          self->state_ = State::write_failed;
          self->drop_socket();
          self->maybe_finish();
          return;
        }
        self->pump();
        // The reader may have ended while this text was on its way: with
        // nothing more to write, the connection finishes here.
        self->maybe_finish();
      });
    } else if (item.kind == WsQueue::Item::Closed) {
      state_ = State::closing;
      close_timer_.expires_after(kCloseLimit);
      close_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        if (!ec) self->drop_socket();
      });
      ws_.async_close(websocket::close_reason(websocket::close_code::none),
                      [self = this->shared_from_this()](error_code) {
                        self->state_ = State::closed;
                        self->drop_socket();
                        self->maybe_finish();
                      });
    }
  }

  void maybe_finish() {
    if (state_ == State::finished || state_ == State::closing || !read_done_ || writing_) return;
    state_ = State::finished;
    close_timer_.cancel();
    queue_->close_receiving();
    registry_->remove_if_same(id_, queue_.get());
    drop_socket();
    events_->emit(engine_event("ws", "close", id_));
  }

  void drop_socket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Strand strand_;
  Ws ws_;
  tcp::resolver resolver_;
  net::steady_timer watchdog_;
  net::steady_timer close_timer_;
  std::string id_;
  std::shared_ptr<WsRegistry> registry_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<WsQueue> queue_;
  beast::flat_buffer buffer_;
  std::string outgoing_;
  State state_ = State::connecting;
  // Once open, the reader and the writer run side by side: one text at most
  // is being written, and the read loop ends once, on its first error.
  bool writing_ = false;
  bool read_done_ = false;
};

template <class Ws, class... Args>
void spawn_open(WsConnect& params, WsHandshakePlan plan, std::string host_header, std::shared_ptr<WsRegistry> registry,
                std::shared_ptr<EventSink> events, Done done, Args&&... stream_args) {
  Strand strand = net::make_strand(Runtime::current().io());
  auto task = std::make_shared<WsTask<Ws>>(strand, std::move(params.id), std::move(registry), std::move(events),
                                           std::forward<Args>(stream_args)...);
  net::co_spawn(strand, WsTask<Ws>::open(task, std::move(plan), std::move(host_header), std::move(done)),
                [](const std::exception_ptr&) {});
}

}  // namespace

void open_ws_connection(WsConnect params, std::shared_ptr<WsRegistry> registry, std::shared_ptr<EventSink> events,
                        Done done) {
  if (!params.verify_tls && params.url.rfind("wss://", 0) == 0)
    throw AppError("unsupported", "Disabling TLS verification is not supported for WebSocket connections yet");
  WsHandshakePlan plan = plan_ws_handshake(params, "");
  std::string host_header;
  for (const auto& [name, value] : plan.headers)
    if (iequals(name, "host")) host_header = value;
  if (plan.scheme == "ws") {
    spawn_open<PlainWs>(params, std::move(plan), std::move(host_header), std::move(registry), std::move(events),
                        std::move(done));
  } else if (plan.scheme == "wss") {
    spawn_open<TlsWs>(params, std::move(plan), std::move(host_header), std::move(registry), std::move(events),
                      std::move(done), tls_context());
  } else {
    done(connect_error("Unsupported URL scheme '" + plan.scheme + "': expected ws or wss"));
  }
}

}  // namespace velkin
