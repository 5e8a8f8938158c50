// A mock server route under load beside a minimal keep-alive server that
// answers the same bytes with as many threads as the engine has workers.
// Both are driven by the same load generator in this process.
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batches.hpp"

namespace velkin::bench {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

const std::string kBody =
    R"({"id":7,"name":"Ada Lovelace","email":"ada@example.test","roles":["admin","dev"],"active":true})";

// Reads each request head and answers the same response, on one connection
// after another.
class ReferenceServer {
 public:
  explicit ReferenceServer(unsigned threads) : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
                "\r\n\r\n" + kBody;
    // Queued before the threads start, as io_.run() returns at once when it has no work.
    accept();
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The threads are joined before the members go, because their handlers use the acceptor, the
  // response and the connections.
  ~ReferenceServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Kept alive by the self captured in its pending read or write. On an error no new operation is
  // started, the last reference goes and the socket closes with it.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket s, const std::string& r) : sock(std::move(s)), response(r) {}
    tcp::socket sock;
    const std::string& response;
    std::string buf;
    void read() {
      auto self = shared_from_this();
      net::async_read_until(sock, net::dynamic_buffer(buf), "\r\n\r\n", [self](boost::system::error_code ec, size_t n) {
        if (ec) return;
        // Removes just this head: the read may have taken in bytes of the next request.
        self->buf.erase(0, n);
        net::async_write(self->sock, net::buffer(self->response), [self](boost::system::error_code ec, size_t) {
          if (!ec) self->read();
        });
      });
    }
  };
  void accept() {
    // The strand keeps one connection's handlers from running at the same time on two threads.
    acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code ec, tcp::socket s) {
      if (!ec) {
        s.set_option(tcp::no_delay(true));
        std::make_shared<Conn>(std::move(s), response_)->read();
      }
      // Asked for again after an error too, so a failed accept does not end the serving.
      accept();
    });
  }
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::string response_;
  std::vector<std::thread> threads_;
};

// `connections` keep-alive connections, one request at a time on each, for
// `seconds`; returns answers per second.
double load(uint16_t port, unsigned threads, unsigned connections, double seconds) {
  net::io_context io;
  const std::string request = "GET /users/7 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<size_t> done{0};
  // Runs one request at a time: go sends it, head works out the answer's length, and the body's
  // handler counts it and calls go again. The references point at locals of load, which joins its
  // threads before it returns.
  struct Client : std::enable_shared_from_this<Client> {
    Client(net::io_context& io, const std::string& req, std::atomic<bool>& stop, std::atomic<size_t>& done)
        : sock(net::make_strand(io)), request(req), stop(stop), done(done) {}
    tcp::socket sock;
    const std::string& request;
    std::atomic<bool>& stop;
    std::atomic<size_t>& done;
    std::string buf;
    void go() {
      if (stop.load()) return;
      auto self = shared_from_this();
      net::async_write(sock, net::buffer(request), [self](boost::system::error_code ec, size_t) {
        if (ec) return;
        net::async_read_until(self->sock, net::dynamic_buffer(self->buf), "\r\n\r\n",
                              [self](boost::system::error_code ec, size_t head) { self->head(ec, head); });
      });
    }
    void head(boost::system::error_code ec, size_t head) {
      if (ec) return;
      size_t length = 0;
      std::string lower = buf.substr(0, head);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Header names ignore case, hence the lowered copy. The name and colon are 15 characters;
      // stoul skips the space after them and stops at the line end. Without the header the body
      // counts as empty.
      if (size_t at = lower.find("content-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 15));
      // The read before this may have brought part of the body. With a head of 80 bytes, a length
      // of 93 and 120 bytes in buf, need is 173 and at least 53 more are read. When the answer is
      // already complete 0 is passed, since the unsigned subtraction must not go below zero.
      size_t need = head + length;
      auto self = shared_from_this();
      net::async_read(sock, net::dynamic_buffer(buf), net::transfer_at_least(need > buf.size() ? need - buf.size() : 0),
                      [self, need](boost::system::error_code ec, size_t) {
                        if (ec) return;
                        self->buf.erase(0, need);
                        self->done.fetch_add(1, std::memory_order_relaxed);
                        self->go();
                      });
    }
  };
  std::vector<std::shared_ptr<Client>> clients;
  for (unsigned i = 0; i < connections; ++i) {
    auto c = std::make_shared<Client>(io, request, stop, done);
    // Connected before the pool starts, so connection setup stays out of the measured time.
    c->sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    c->sock.set_option(tcp::no_delay(true));
    clients.push_back(c);
  }
  std::vector<std::thread> pool;
  for (auto& c : clients) c->go();
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
  // The difference of two readings leaves out the warm-up: 30,000 and then 180,000 answers over 5
  // seconds give 30,000 per second.
  size_t before = done.load();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  size_t after = done.load();
  double rate = (after - before) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop.store(true);
  for (auto& c : clients) {
    boost::system::error_code ec;
    c->sock.close(ec);
  }
  io.stop();
  for (auto& t : pool) t.join();
  return rate;
}

void mock_http_comparison(Engine& e) {
  json routes = json::array({{{"method", "GET"},
                              {"path", "/users/:id"},
                              {"status", 200},
                              {"headers", json::array({json::array({"content-type", "application/json"})})},
                              {"body", kBody}}});
  e.call("mock.stop", {{"id", "bench-load"}});
  json started = e.ok("mock.start", {{"id", "bench-load"}, {"port", 0}, {"routes", routes}});
  // The request asked for port 0, so the real port is taken from the answer.
  uint16_t mock_port = started.value("port", 0);
  // The hit events are read as they come, as the interface would.
  std::atomic<bool> reading{true};
  std::atomic<size_t> hits{0};
  // During the load this thread is the one reader of the engine, so events do not pile up unread.
  // The 200 ms wait lets it notice that `reading` has been cleared.
  std::thread reader([&] {
    while (reading.load()) {
      auto line = e.read_line(std::chrono::milliseconds(200));
      if (line && line->find("\"hit\"") != std::string::npos) hits.fetch_add(1);
    }
  });
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  ReferenceServer reference(workers);
  const unsigned threads = 4, connections = 64;
  const double seconds = 5;
  // One after the other, so the two servers are not under load at the same time.
  double mock = load(mock_port, threads, connections, seconds);
  double ref = load(reference.port(), threads, connections, seconds);
  // Leaves time for the last hit events to be read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  reading.store(false);
  // Joined before mock.stop, whose answer this reader could otherwise take.
  reader.join();
  std::printf(
      "%-34s %8s     %10.0f req/s  reference %10.0f req/s  ratio %.2f  (%u workers, %u connections, %zu hit events)\n",
      "mock server GET", "", mock, ref, mock / ref, workers, connections, hits.load());
  std::fflush(stdout);
  e.call("mock.stop", {{"id", "bench-load"}});
}

}  // namespace

void add_mock_load_batches(std::vector<Batch>& b) {
  // The work is in the setup; the measured batch is a single mock.list.
  b.push_back({"mock server under load",
               [](size_t) {
                 return std::pair<std::string, json>{"mock.list", nullptr};
               },
               1, mock_http_comparison});
}

}  // namespace velkin::bench
