#include "mock/mock_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <ctime>
#include <limits>
#include <set>

#include "base/ascii.hpp"
#include "dispatch/runtime.hpp"

namespace velkin {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

using Strand = net::strand<net::io_context::executor_type>;

bool iequals(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

// IMF-fixdate of the current second, cached per thread.
std::string_view http_date() {
  thread_local std::time_t cached_at = -1;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_at = now;
  }
  return text;
}

// Headers whose meaning is the connection's framing: the server writes its own.
bool is_framing_header(std::string_view name) {
  return iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "connection");
}

std::string_view reason_phrase(uint16_t status) {
  std::string_view r = http::obsolete_reason(static_cast<http::status>(status));
  return r == "<unknown-status>" ? std::string_view() : r;
}

// Room for long targets and many headers; larger heads are refused with 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Time limits of a connection: a request must begin within kIdleLimit of the
// connection opening (or of the previous response), and its head must be
// complete within kHeadLimit of its first byte; the body must keep arriving
// (kBodyStallLimit between reads) and the response must be taken within
// kWriteLimit. A connection past a limit is closed.
constexpr std::chrono::seconds kIdleLimit{10};
constexpr std::chrono::seconds kHeadLimit{10};
constexpr std::chrono::seconds kBodyStallLimit{10};
constexpr std::chrono::seconds kWriteLimit{30};

// Open connections per server. At the cap, a new connection takes the place
// of the one that has waited longest for (the rest of) a request; when every
// connection is busy answering, the new one is closed at once.
constexpr size_t kMaxConnections = 256;
// Connections told to close that may still hold their descriptor; beyond
// this many, accepting waits until they are gone.
constexpr size_t kMaxClosing = 64;

int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view error_response(const error_code& ec) {
  if (ec == http::error::header_limit)
    return "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  return "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
}

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Where the connection is in its request cycle. Read by the server (from
  // its own strand) to choose which connection gives way at the cap.
  enum class Phase : uint8_t { AwaitingRequest, ReadingHead, Handling };

  Connection(std::shared_ptr<Server> server, std::shared_ptr<MockServerState> state, tcp::socket socket, Strand strand)
      : server_(std::move(server)),
        state_(std::move(state)),
        strand_(std::move(strand)),
        socket_(std::move(socket)),
        delay_timer_(strand_),
        deadline_(strand_) {}

  const Strand& strand() const { return strand_; }
  Phase phase() const { return phase_.load(std::memory_order_relaxed); }
  int64_t phase_since() const { return phase_since_.load(std::memory_order_relaxed); }

  // These run on the connection's strand.
  void begin_stop() {
    stopping_ = true;
    if (phase() == Phase::AwaitingRequest) close_socket();
  }
  void abort() {
    aborted_ = stopping_ = true;
    delay_timer_.cancel();
    end_deadline();
    close_socket();
  }
  // Gives way to a new connection: closed now while it waits for a request,
  // else once the request in hand is answered.
  void evict() {
    if (phase() == Phase::Handling)
      stopping_ = true;
    else
      close_socket();
  }

  static net::awaitable<void> run(std::shared_ptr<Connection> self);
  // After a refusal: stop sending, then read and drop what the client still
  // sends (for at most a second), so that closing with unread input does not
  // reset the connection before the client has read the refusal.
  static net::awaitable<void> linger(std::shared_ptr<Connection> self);

 private:
  void close_socket() {
    error_code ignored;
    socket_.close(ignored);
  }

  // Returns the time it was entered.
  std::chrono::steady_clock::time_point enter(Phase phase) {
    const auto now = std::chrono::steady_clock::now();
    phase_.store(phase, std::memory_order_relaxed);
    phase_since_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    return now;
  }

  // Closes the connection when `limit` passes before the next arm or disarm.
  // The timer is not moved on every arm: it wakes at the deadline it was set
  // for and, if the connection has been re-armed since, waits again for the
  // new one. Only a deadline earlier than the pending wait restarts it.
  void arm(std::chrono::steady_clock::duration limit) { arm_at(std::chrono::steady_clock::now() + limit); }
  void arm_at(std::chrono::steady_clock::time_point at) {
    deadline_at_ = at;
    if (!deadline_waiting_ || at < deadline_wait_at_) wait_deadline();
  }
  void disarm() { deadline_at_ = std::chrono::steady_clock::time_point::max(); }
  void wait_deadline() {
    const uint64_t generation = ++deadline_generation_;
    deadline_waiting_ = true;
    deadline_wait_at_ = deadline_at_;
    deadline_.expires_at(deadline_at_);
    deadline_.async_wait(net::bind_executor(strand_, [weak = weak_from_this(), generation](error_code ec) {
      auto self = weak.lock();
      if (!self || self->deadline_generation_ != generation) return;
      self->deadline_waiting_ = false;
      if (ec || self->deadline_at_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() >= self->deadline_at_)
        self->close_socket();
      else
        self->wait_deadline();
    }));
  }
  void end_deadline() {
    ++deadline_generation_;
    deadline_waiting_ = false;
    disarm();
    deadline_.cancel();
  }

  std::shared_ptr<Server> server_;
  std::shared_ptr<MockServerState> state_;
  Strand strand_;
  tcp::socket socket_;
  net::steady_timer delay_timer_;
  net::steady_timer deadline_;
  std::chrono::steady_clock::time_point deadline_at_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline_wait_at_;
  uint64_t deadline_generation_ = 0;
  bool deadline_waiting_ = false;
  // The table of the last request and its version (see MockServerState::refresh).
  RouteTableRef routes_;
  uint64_t routes_version_ = 0;
  std::string head_;  // the response head, built anew in the same storage for each response
  std::atomic<Phase> phase_{Phase::AwaitingRequest};
  std::atomic<int64_t> phase_since_{now_ticks()};
  bool stopping_ = false;
  bool aborted_ = false;
};

class Server : public MockServer, public std::enable_shared_from_this<Server> {
 public:
  Server(tcp::acceptor acceptor, std::shared_ptr<MockServerState> state)
      : io_(Runtime::current().io()),
        control_(net::make_strand(io_)),
        acceptor_(std::move(acceptor)),
        retry_timer_(control_),
        grace_timer_(control_),
        state_(std::move(state)) {}

  void start() { net::co_spawn(control_, accept_loop(shared_from_this()), net::detached); }

  void stop(std::chrono::milliseconds grace, std::function<void()> done) override {
    net::post(control_, [self = shared_from_this(), grace, done = std::move(done)]() mutable {
      if (self->finished_) {
        done();
        return;
      }
      self->on_finished_.push_back(std::move(done));
      self->begin_stop();
      self->grace_timer_.expires_after(grace);
      self->grace_timer_.async_wait(net::bind_executor(self->control_, [self](error_code ec) {
        if (!ec) self->abort_now();
      }));
      self->check_finished();
    });
  }

  void abort() override {
    net::post(control_, [self = shared_from_this()] { self->abort_now(); });
  }

  // From a connection that has ended.
  void connection_ended(std::shared_ptr<Connection> conn) {
    net::post(control_, [self = shared_from_this(), conn = std::move(conn)] {
      self->evicted_.erase(conn);
      self->conns_.erase(conn);
      self->check_finished();
    });
  }

 private:
  static net::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    for (;;) {
      error_code ec;
      while (self->conns_.size() >= kMaxConnections + kMaxClosing && !self->stopping_) {
        self->retry_timer_.expires_after(std::chrono::milliseconds(10));
        co_await self->retry_timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
      }
      if (self->stopping_) break;
      tcp::socket socket = co_await self->acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (self->stopping_) break;
      if (ec) {
        if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) break;
        // Out of descriptors and the like: try again shortly.
        self->retry_timer_.expires_after(std::chrono::milliseconds(50));
        co_await self->retry_timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
        if (self->stopping_) break;
        continue;
      }
      if (!self->make_room()) {
        socket.close(ec);  // every connection is busy answering
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = std::make_shared<Connection>(self, self->state_, std::move(socket), net::make_strand(self->io_));
      self->conns_.insert(conn);
      net::co_spawn(conn->strand(), Connection::run(conn), net::detached);
    }
    self->accept_done_ = true;
    self->check_finished();
  }

  // The rest runs on the control strand.

  // Below the cap: true. At the cap: evicts the connection that has waited
  // longest for a request (counted as gone from then on); false when every
  // connection is answering one.
  bool make_room() {
    if (conns_.size() - evicted_.size() < kMaxConnections) return true;
    std::shared_ptr<Connection> oldest;
    for (const auto& conn : conns_) {
      if (conn->phase() == Connection::Phase::Handling || evicted_.count(conn)) continue;
      if (!oldest || conn->phase_since() < oldest->phase_since()) oldest = conn;
    }
    if (!oldest) return false;
    evicted_.insert(oldest);
    net::post(oldest->strand(), [oldest] { oldest->evict(); });
    return true;
  }

  void close_listener() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
  }

  void begin_stop() {
    if (stopping_) return;
    stopping_ = true;
    close_listener();
    for (const auto& conn : conns_) net::post(conn->strand(), [conn] { conn->begin_stop(); });
  }

  void abort_now() {
    stopping_ = true;
    close_listener();
    grace_timer_.cancel();
    for (const auto& conn : conns_) net::post(conn->strand(), [conn] { conn->abort(); });
    finish();
  }

  void check_finished() {
    if (stopping_ && accept_done_ && conns_.empty()) finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    grace_timer_.cancel();
    auto callbacks = std::move(on_finished_);
    for (auto& cb : callbacks) cb();
  }

  net::io_context& io_;
  Strand control_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  net::steady_timer grace_timer_;
  std::shared_ptr<MockServerState> state_;
  std::set<std::shared_ptr<Connection>> conns_;
  std::set<std::shared_ptr<Connection>> evicted_;  // closing to make room; still in conns_
  std::vector<std::function<void()>> on_finished_;
  bool stopping_ = false;
  bool accept_done_ = false;
  bool finished_ = false;
};

namespace {

// Moves `out` past `n` bytes.
template <size_t N>
void consume(std::array<net::const_buffer, N>& out, size_t n) {
  for (auto& b : out) {
    const size_t k = std::min(n, b.size());
    b += k;
    n -= k;
  }
}

template <size_t N>
size_t total_size(const std::array<net::const_buffer, N>& out) {
  size_t n = 0;
  for (const auto& b : out) n += b.size();
  return n;
}

}  // namespace

net::awaitable<void> Connection::run(std::shared_ptr<Connection> self) {
  using Phase = Connection::Phase;
  Connection& c = *self;
  boost::beast::flat_buffer buffer;
  error_code ec;
  // Writes below first try the socket directly and wait only for what it
  // does not take at once.
  c.socket_.non_blocking(true, ec);
  if (ec) c.close_socket();
  for (;;) {
    if (buffer.size() == 0) {
      // Idle between requests: a stop closes the connection now.
      const auto idle_since = c.enter(Phase::AwaitingRequest);
      if (c.stopping_) break;
      c.arm_at(idle_since + kIdleLimit);
      size_t n = co_await c.socket_.async_read_some(buffer.prepare(16384), net::redirect_error(net::use_awaitable, ec));
      if (ec || c.aborted_) break;
      buffer.commit(n);
    }
    c.arm_at(c.enter(Phase::ReadingHead) + kHeadLimit);

    http::request_parser<http::buffer_body> parser;
    // The body is read and dropped, so it may be of any size. (An empty
    // limit is compared wrongly by this Beast version: use the largest.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kHeaderLimit);
    // A head that has fully arrived is parsed at once; the rest is read.
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == http::error::need_more) ec = {};
    if (!ec && !parser.is_header_done())
      co_await http::async_read_header(c.socket_, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (c.aborted_) break;
    if (ec) {
      if (&ec.category() == &http::make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        std::string_view text = error_response(ec);
        co_await net::async_write(c.socket_, net::buffer(text.data(), text.size()),
                                  net::redirect_error(net::use_awaitable, ec));
        if (!ec && !c.aborted_) co_await linger(self);
      }
      break;
    }

    c.enter(Phase::Handling);
    c.disarm();
    auto& req = parser.get();
    const bool keep_alive = req.keep_alive();
    const bool http10 = req.version() < 11;
    const bool head_request = req.method_string() == "HEAD";
    const bool expect_continue = !http10 && iequals(req[http::field::expect], "100-continue");
    c.state_->refresh(c.routes_, c.routes_version_);
    const MockAnswer answer = mock_request_handler(*c.state_, c.routes_, req.method_string(), req.target());
    const auto due = std::chrono::steady_clock::now() + answer.delay.value_or(std::chrono::milliseconds(0));

    // The body takes no part in the answer: read it through a small window.
    if (!parser.is_done()) {
      if (expect_continue) {
        co_await net::async_write(c.socket_, net::buffer(kContinue.data(), kContinue.size()),
                                  net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
      }
      std::array<char, 8192> scratch;
      while (!parser.is_done()) {
        req.body().data = scratch.data();
        req.body().size = scratch.size();
        c.arm(kBodyStallLimit);
        co_await http::async_read(c.socket_, buffer, parser, net::redirect_error(net::use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec || c.aborted_) break;
      }
      if (ec || c.aborted_) break;
      c.disarm();
    }

    if (answer.delay) {
      c.delay_timer_.expires_at(due);
      co_await c.delay_timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    if (c.aborted_) break;

    const bool close = !keep_alive || c.stopping_ || headers_ask_close(answer.headers());
    c.head_.clear();
    append_mock_response_head(c.head_, answer, close, http10 && keep_alive);
    std::array<net::const_buffer, 2> out{net::buffer(c.head_), net::const_buffer()};
    if (!head_request && status_has_body(answer.status))
      out[1] = net::buffer(answer.body().data(), answer.body().size());
    // Head and body leave in one gathered write; only a response the socket
    // does not take whole waits (within the write limit) for the rest.
    consume(out, c.socket_.write_some(out, ec));
    if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
    if (!ec && total_size(out) > 0) {
      c.arm(kWriteLimit);
      co_await net::async_write(c.socket_, out, net::redirect_error(net::use_awaitable, ec));
      c.disarm();
    }
    if (ec || close || c.aborted_) break;
  }
  c.end_deadline();
  if (!c.aborted_) c.socket_.shutdown(tcp::socket::shutdown_send, ec);
  c.close_socket();
  c.delay_timer_.cancel();
  c.routes_.reset();
  auto server = std::move(c.server_);
  server->connection_ended(std::move(self));
}

net::awaitable<void> Connection::linger(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  error_code ec;
  c.socket_.shutdown(tcp::socket::shutdown_send, ec);
  c.delay_timer_.expires_after(std::chrono::seconds(1));
  c.delay_timer_.async_wait(net::bind_executor(c.strand_, [self](error_code e) {
    if (!e) self->close_socket();
  }));
  std::array<char, 8192> scratch;
  while (!ec) co_await c.socket_.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, ec));
  c.delay_timer_.cancel();
}

}  // namespace

bool status_has_body(uint16_t status) { return status >= 200 && status != 204 && status != 304; }

bool headers_ask_close(const StringPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      const std::string_view token = trim_blank(rest.substr(0, comma));
      if (iequals(token, "close")) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string mock_response_head(const MockAnswer& answer, bool close, bool keep_alive_10) {
  std::string out;
  out.reserve(256);
  append_mock_response_head(out, answer, close, keep_alive_10);
  return out;
}

namespace {

void append_number(std::string& out, uint64_t n) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

void append_mock_response_head(std::string& out, const MockAnswer& answer, bool close, bool keep_alive_10) {
  out.append("HTTP/1.1 ");
  append_number(out, answer.status);
  out.append(" ").append(reason_phrase(answer.status));
  out.append("\r\n");
  bool has_date = false;
  for (const auto& [name, value] : answer.headers()) {
    if (is_framing_header(name)) continue;
    if (iequals(name, "date")) has_date = true;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!has_date) out.append("date: ").append(http_date()).append("\r\n");
  if (status_has_body(answer.status)) {
    out.append("content-length: ");
    append_number(out, answer.body().size());
    out.append("\r\n");
  }
  if (close)
    out.append("connection: close\r\n");
  else if (keep_alive_10)
    out.append("connection: keep-alive\r\n");
  out.append("\r\n");
}

std::shared_ptr<MockServer> MockServer::serve(tcp::acceptor acceptor, std::shared_ptr<MockServerState> state) {
  auto server = std::make_shared<Server>(std::move(acceptor), std::move(state));
  server->start();
  return server;
}

}  // namespace velkin
