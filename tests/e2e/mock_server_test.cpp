// Mock servers through the stdio engine, with real HTTP clients on 127.0.0.1.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/engine_process.hpp"

using namespace velkin::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One parsed answer, filled in by HttpConn::read. `head` stops before the blank line that ends the
// headers, so its last header has no CRLF behind it.
struct HttpResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // The first header of that name (lower-case), or nullopt.
  std::optional<std::string> header(const std::string& name) const {
    // Starting at the first CRLF skips the status line. `pos` stays on the CRLF in front of the
    // line being read.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      size_t end = head.find("\r\n", pos + 2);
      // On the last header `end` is npos, so the count is far too large and substr cuts it at the
      // end of the text. `pos = end` then ends the loop.
      std::string line = head.substr(pos + 2, end - pos - 2);
      size_t colon = line.find(':');
      std::string n = line.substr(0, colon);
      // tolower is undefined for negative values, so a plain char has to pass through unsigned
      // char first.
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The value is taken from two past the colon, which expects exactly one space: in
      // "Content-Length: 73" the colon is at 14 and the value starts at 16.
      if (n == name) return line.substr(colon + 2);
      pos = end;
    }
    return std::nullopt;
  }
};

// A plain TCP client speaking HTTP/1.1 by hand.
class HttpConn {
 public:
  // Connects to 127.0.0.1. A failed connect leaves `fd_` at -1, which connected() reports and the
  // destructor skips. Close-on-exec keeps the socket out of engines started later, which could
  // otherwise hold the connection open.
  explicit HttpConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HttpConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Loops because one send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // peer into an error instead of a SIGPIPE that would kill the test. An error just ends the
  // sending, so callers notice it at their next read. An empty string sends nothing.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // One response; nullopt when the connection ends or the time runs out
  // first. `no_body`: the answer to a HEAD request.
  std::optional<HttpResponse> read(bool no_body = false, std::chrono::milliseconds limit = 5s) {
    // One deadline covers both the head and the body. If it passes, the bytes received so far stay
    // in `buf_`, so a later read() can pick up the same response.
    auto deadline = Clock::now() + limit;
    size_t end;
    // The buffer is searched before the socket is read, since an earlier read may already have
    // brought in this response when requests were pipelined.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return std::nullopt;
    HttpResponse r;
    r.head = buf_.substr(0, end);
    // "HTTP/1.1 " is nine characters, so the three digits of the status begin at index 9.
    r.status = std::stoi(r.head.substr(9, 3));
    size_t length = 0;
    // The length comes from Content-Length alone: without that header the body is taken as empty,
    // and chunked bodies are not decoded. An answer to HEAD names a length but sends no bytes, and
    // waiting for them would swallow the next response.
    if (auto cl = r.header("content-length"); cl && !no_body) length = std::stoul(*cl);
    while (buf_.size() < end + 4 + length)
      if (!fill(deadline)) return std::nullopt;
    r.body = buf_.substr(end + 4, length);
    // Removes just this response, with the 4 bytes of the blank line, so that whatever follows it
    // is the start of the next one.
    buf_.erase(0, end + 4 + length);
    return r;
  }

  // True when the peer closes (EOF or reset) within the limit with nothing more to read.
  bool closes_within(std::chrono::milliseconds limit) {
    // fill() returns false both at the deadline and at the end of the stream, and `eof_` tells the
    // two apart. Bytes that an earlier read left in `buf_` do not count against the result, but
    // any byte that arrives now does.
    auto deadline = Clock::now() + limit;
    for (;;) {
      size_t before = buf_.size();
      if (!fill(deadline)) return eof_ && buf_.size() == before;
      if (buf_.size() != before) return false;
    }
  }

 private:
  // Appends the result of a single recv to `buf_`. Returns false when the deadline has passed or
  // the peer has closed.
  bool fill(Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A poll that timed out or was interrupted by a signal goes back to the top, where the time
      // left is worked out again.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char tmp[16384];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      // Zero is an orderly close and a negative value is an error such as a reset. Both count as
      // the end of the connection.
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// One request on a connection of its own, which closes on return. Each line in `extra_headers`
// must end with CRLF, as the blank line is added directly after it. Returns nullopt if the port
// refuses or no full answer comes in time.
std::optional<HttpResponse> request(uint16_t port, const std::string& method, const std::string& target,
                                    const std::string& extra_headers = "", std::chrono::milliseconds limit = 5s) {
  HttpConn c(port);
  if (!c.connected()) return std::nullopt;
  c.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
  return c.read(method == "HEAD", limit);
}

// The temporary client closes its connection as soon as the expression ends.
bool accepts(uint16_t port) { return HttpConn(port).connected(); }

// Builds [[name, value], ...] and not an object, so that a repeated name and the order of the
// headers are kept. The explicit json::array calls matter: a plain brace list of string pairs
// would become an object.
json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  json out = json::array();
  for (const auto& [k, v] : list) out.push_back(json::array({k, v}));
  return out;
}

// Keys in `extra` are merged last, so they win over the ones set here.
json route(const std::string& method, const std::string& path, int status, json extra = json::object()) {
  json r = {{"method", method}, {"path", path}, {"status", status}};
  r.update(extra);
  return r;
}

// Starts a server and returns its port, or 0 if the answer has none. `extra` adds or replaces
// top-level parameters such as "port" or "fallbackStatus".
uint16_t start(Engine& e, const std::string& id, json routes, json extra = json::object()) {
  json params = {{"id", id}, {"routes", std::move(routes)}};
  params.update(extra);
  json ok = e.ok("mock.start", params);
  return ok.value("port", uint16_t{0});
}

// A predicate for Engine::event. It captures the strings by copy, since it is used after this
// function has returned. The path is compared as the event gives it, without a query string:
// "/users/7?full=1" is found as "/users/7".
std::function<bool(const json&)> hit_on(const std::string& id, const std::string& path) {
  return [=](const json& ev) {
    return ev.value("channel", "") == "mock" && ev.value("id", "") == id && ev.value("path", "") == path;
  };
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST(MockServer, StartListUpdateStop) {
  TempDir dir;
  Engine e(dir / "data");
  EXPECT_EQ(e.ok("mock.list"), json::array());

  // Port 0 lets the system choose a free port, and the answer tells which one it was.
  json started = e.ok("mock.start", {{"id", "b"}, {"port", 0}, {"routes", {route("GET", "/x", 200)}}});
  uint16_t port_b = started["port"];
  EXPECT_GT(port_b, 0);
  // The extra parentheses keep the commas in the brace list from being read as separators between
  // macro arguments.
  EXPECT_EQ(started, (json{{"id", "b"}, {"port", port_b}, {"url", "http://127.0.0.1:" + std::to_string(port_b)}}));
  uint16_t port_a = start(e, "a", json::array());
  // "a" was started after "b" but is expected first, so the list goes by id and not by start
  // order. "routes" is the number of routes, not the routes themselves.
  EXPECT_EQ(
      e.ok("mock.list"),
      (json{{{"id", "a"}, {"port", port_a}, {"routes", 0}, {"url", "http://127.0.0.1:" + std::to_string(port_a)}},
            {{"id", "b"}, {"port", port_b}, {"routes", 1}, {"url", "http://127.0.0.1:" + std::to_string(port_b)}}}));
  // mock.list ignores its params.
  EXPECT_EQ(e.ok("mock.list", "anything"), e.ok("mock.list", json::object()));

  // Each row is a call that must fail, with the whole error object it must give, so a change in
  // the wording of a message fails the test too.
  struct Case {
    const char* method;
    json params;
    json error;
  } cases[] = {
      {"mock.start",
       {{"id", "b"}, {"routes", json::array()}},
       {{"code", "already_running"}, {"message", "mock server b is already running"}}},
      {"mock.start",
       {{"id", "c"}, {"port", port_b}, {"routes", json::array()}},
       {{"code", "port_in_use"}, {"message", "port " + std::to_string(port_b) + " is already in use"}}},
      {"mock.start",
       {{"id", "c"}, {"routes", {route("GET", "/", 42)}}},
       {{"code", "invalid_params"}, {"message", "bad status 42"}}},
      {"mock.start",
       {{"id", "c"}, {"routes", json::array()}, {"fallbackStatus", 0}},
       {{"code", "invalid_params"}, {"message", "bad fallbackStatus"}}},
      {"mock.start",
       {{"id", "c"}, {"port", nullptr}, {"routes", json::array()}},
       {{"code", "invalid_params"}, {"message", "invalid type: null, expected u16"}}},
      {"mock.start",
       nullptr,
       {{"code", "invalid_params"}, {"message", "invalid type: null, expected struct StartParams"}}},
      {"mock.update",
       {{"id", "b"}, {"routes", {route("GET", "/", 200, {{"bodyBase64", "%%%="}})}}},
       {{"code", "invalid_params"}, {"message", "bodyBase64 is not valid base64"}}},
      {"mock.update",
       {{"id", "zz"}, {"routes", json::array()}},
       {{"code", "not_found"}, {"message", "mock server zz"}}},
      // A bad route wins over an unknown id.
      {"mock.update",
       {{"id", "zz"}, {"routes", {route("G T", "/", 200)}}},
       {{"code", "invalid_params"}, {"message", "bad method 'G T'"}}},
      {"mock.update", {{"id", "b"}}, {{"code", "invalid_params"}, {"message", "missing field `routes`"}}},
      {"mock.stop", json::object(), {{"code", "invalid_params"}, {"message", "missing string 'id'"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(e.error(c.method, c.params), c.error) << c.method << " " << c.params.dump();

  // Failed starts left nothing behind, failed updates changed nothing.
  EXPECT_EQ(e.ok("mock.list").size(), 2u);
  // The rejected updates to "b" named other routes, so /x still answering shows that none of them
  // was applied even in part.
  EXPECT_EQ(request(port_b, "GET", "/x")->status, 200);

  // An update replaces the whole route list: /x is gone afterwards and gets the default fallback,
  // 404.
  EXPECT_EQ(e.ok("mock.update", {{"id", "b"}, {"routes", {route("GET", "/y", 201), route("*", "/z", 202)}}}), nullptr);
  // Index 1 is "b", because "a" sorts before it.
  EXPECT_EQ(e.ok("mock.list")[1]["routes"], 2);
  EXPECT_EQ(request(port_b, "GET", "/x")->status, 404);
  EXPECT_EQ(request(port_b, "GET", "/y")->status, 201);

  auto t0 = Clock::now();
  // Stopping an unknown id succeeds, so a caller may stop a server twice.
  EXPECT_EQ(e.ok("mock.stop", {{"id", "missing"}}), nullptr);
  EXPECT_EQ(e.ok("mock.stop", {{"id", "b"}}), nullptr);
  // The bound covers both stops. No request is in flight here, so neither has anything to wait
  // for.
  EXPECT_LT(seconds_since(t0), 1.5);
  EXPECT_FALSE(accepts(port_b));
  EXPECT_EQ(e.ok("mock.list").size(), 1u);
  // The id and the port can be used again at once.
  EXPECT_EQ(start(e, "b", json::array(), {{"port", port_b}}), port_b);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, MatchingOverTheWireWithHitEvents) {
  TempDir dir;
  Engine e(dir / "data");
  uint16_t port = start(
      e, "m",
      {route("GET", "/users/:id", 200, {{"body", "one user"}}),
       route("get", "/users/me", 200, {{"body", "me"}, {"headers", pairs({{"X-Who", "me"}, {"x-who", "again"}})}}),
       route("*", "/items", 200, {{"body", "any"}}),
       route("POST", "/items", 201, {{"bodyBase64", "AAEC/w=="}, {"body", "ignored"}})},
      {{"fallbackStatus", 418}});
  // `matched` is the index of the route in the list passed to start, or null for the fallback. The
  // rows show that a literal segment beats ":id" (route 1 over 0) and an exact method beats "*" (3
  // over 2), though the looser route comes first. Empty segments are ignored when matching, but
  // the event keeps the path as sent. Path case matters.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    json matched;
    std::string path;
  } cases[] = {
      {"GET", "/users/me", 200, "me", 1, "/users/me"},
      {"GET", "/users/7?full=1", 200, "one user", 0, "/users/7"},
      {"GET", "//users//7/", 200, "one user", 0, "//users//7/"},
      {"POST", "/items", 201, std::string("\x00\x01\x02\xff", 4), 3, "/items"},
      {"DELETE", "/items", 200, "any", 2, "/items"},
      {"PATCH", "/users/me", 418, R"({"error":"no_mock_route","message":"No mock route matches this request."})",
       nullptr, "/users/me"},
      {"GET", "/Users/me", 418, R"({"error":"no_mock_route","message":"No mock route matches this request."})", nullptr,
       "/Users/me"},
  };
  // One keep-alive connection carries them all.
  HttpConn conn(port);
  for (const auto& c : cases) {
    conn.send(c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = conn.read();
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
    // Waiting for each event before the next request ties it to this row, which matters because
    // some paths occur in more than one row.
    json ev = e.event(hit_on("m", c.path));
    EXPECT_EQ(ev["method"], c.method);
    EXPECT_EQ(ev["status"], c.status);
    EXPECT_EQ(ev["matched"], c.matched) << c.target;
    EXPECT_EQ(ev["type"], "hit");
    // "ts" is in milliseconds since the epoch, so it is compared with the system clock and not
    // with the steady clock used for durations.
    int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_LE(ev["ts"].get<int64_t>(), now_ms);
    EXPECT_GT(ev["ts"].get<int64_t>(), now_ms - 10000);
    // The eight fields are channel, type, id, method, path, status, matched and ts. A new field
    // has to be counted here.
    EXPECT_EQ(ev.size(), 8u) << ev.dump();
  }
  auto fallback = request(port, "GET", "/nothing");
  EXPECT_EQ(fallback->header("content-type"), "application/json");
  // 73 is the length of the no_mock_route JSON text in the table above.
  EXPECT_EQ(fallback->body.size(), 73u);
  // A name given twice is sent twice, in order.
  auto me = request(port, "GET", "/users/me");
  EXPECT_NE(me->head.find("\r\nX-Who: me\r\nx-who: again\r\n"), std::string::npos) << me->head;

  // A target that is not UTF-8 still gives a readable event.
  HttpConn raw(port);
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD (EF BF BD) in the event, while the
  // percent escapes stay as they were sent.
  raw.send("GET /caf\xe9/%C3%A9 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raw.read()->status, 418);
  json ev = e.event(hit_on("m", "/caf\xef\xbf\xbd/%C3%A9"));
  EXPECT_EQ(ev["matched"], nullptr);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, ServerOwnsFraming) {
  TempDir dir;
  Engine e(dir / "data");
  // /len sets framing headers that contradict its 3-byte body. The statuses 204, 304 and 103 do
  // not allow a body, yet those routes are given one.
  uint16_t port = start(
      e, "f",
      {route("GET", "/len", 200,
             {{"body", "abc"}, {"headers", pairs({{"Content-Length", "999"}, {"Transfer-Encoding", "chunked"}})}}),
       route("GET", "/empty", 204, {{"body", "dropped"}}), route("GET", "/same", 304, {{"body", "dropped"}}),
       route("GET", "/early", 103, {{"body", "dropped"}, {"headers", pairs({{"link", "</a>"}})}}),
       route("GET", "/bye", 200, {{"body", "bye"}, {"headers", pairs({{"Connection", "close"}})}})});
  HttpConn c(port);
  // HEAD: headers only, with the length a GET would get; the connection goes on.
  c.send("HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /len HTTP/1.1\r\nHost: x\r\n\r\n");
  // Both requests went out in one write. Reading this answer without a body matters: its
  // Content-Length is 73, and those bytes would be taken from the answer to GET.
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->header("content-length"), "73");
  auto len = c.read();
  ASSERT_TRUE(len);
  EXPECT_EQ(len->header("content-length"), "3");
  EXPECT_EQ(len->header("transfer-encoding"), std::nullopt);
  EXPECT_EQ(len->body, "abc");
  EXPECT_TRUE(len->header("date"));

  for (const char* path : {"/empty", "/same"}) {
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // If the server did send "dropped", those bytes would stand in front of the next status line
    // and the following read would fail to parse it.
    auto r = c.read(true);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->header("content-length"), std::nullopt) << path;
  }
  // A 1xx answer cannot end an exchange: a bare 500 goes out instead.
  c.send("GET /early HTTP/1.1\r\nHost: x\r\n\r\n");
  auto early = c.read();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 500);
  EXPECT_EQ(early->body, "");
  EXPECT_EQ(early->header("link"), std::nullopt);
  // The event carries the status that was sent, not the 103 of the route.
  EXPECT_EQ(e.event(hit_on("f", "/early"))["status"], 500);
  // Nothing was left over: the connection still works.
  c.send("GET /len HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read()->body, "abc");
  // A route that closes the connection.
  c.send("GET /bye HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read()->header("connection"), "close");
  EXPECT_TRUE(c.closes_within(2s));

  // HTTP/1.0 closes unless asked to keep the connection.
  HttpConn old(port);
  old.send("GET /len HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.read()->header("connection"), "close");
  EXPECT_TRUE(old.closes_within(2s));
  HttpConn kept(port);
  kept.send("GET /len HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(kept.read()->header("connection"), "keep-alive");
  kept.send("GET /len HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  // A second answer on the same connection shows that it really was kept open, beyond what the
  // header says.
  EXPECT_EQ(kept.read()->body, "abc");

  // A request body is read and dropped, also after "100 Continue" and chunked.
  HttpConn body(port);
  body.send("PUT /len HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The interim 100 is a head with no body, and the final answer follows as a response of its own.
  // The five body bytes are held back until it arrives.
  auto cont = body.read(true);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  body.send("hello");
  // /len has a route for GET alone, so PUT and POST get the fallback. What counts is that their
  // bodies are consumed.
  EXPECT_EQ(body.read()->status, 404);
  body.send(
      "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET /len "
      "HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(body.read()->status, 404);
  // The GET came directly behind the last chunk, so it is understood only if the chunked body was
  // read to its exact end.
  EXPECT_EQ(body.read()->body, "abc");

  // Long targets are served; a head beyond 64 KiB is refused.
  std::string long_path = "/" + std::string(20000, 'a');
  // 20,000 bytes fit within the 65,536 of the head limit; the 70,000 used below do not.
  EXPECT_EQ(request(port, "GET", long_path)->status, 404);
  EXPECT_EQ(e.event(hit_on("f", long_path))["path"], long_path);
  HttpConn huge(port);
  huge.send("GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  auto too_large = huge.read();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 431);

  // A request the server cannot read is refused before any route.
  HttpConn bad(port);
  bad.send("NOT A REQUEST\r\n\r\n");
  auto refused = bad.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_TRUE(bad.closes_within(2s));
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, LargeBodyThroughCurl) {
  TempDir dir;
  Engine e(dir / "data");
  // The same 3 MiB serve as the upload and as the response body, so both directions take many
  // socket reads and writes.
  std::string big(3 * 1024 * 1024, 'z');
  uint16_t port = start(
      e, "c",
      json::array({route("*", "/upload", 200, {{"body", big}, {"headers", pairs({{"content-type", "text/plain"}})}})}));
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
  std::string got;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl does not copy this data, so `big` must live until the transfer is done. The size is
  // set separately, or libcurl would measure the data with strlen.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, big.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(big.size()));
  // Keeps a proxy set in the environment from taking the request to the local server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The unary plus turns the lambda into a plain function pointer, which a variadic call like
  // curl_easy_setopt needs. Returning fewer bytes than were given would make libcurl abort the
  // transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  EXPECT_EQ(code, 200);
  EXPECT_EQ(got.size(), big.size());
  curl_easy_cleanup(curl);
  EXPECT_EQ(e.event(hit_on("c", "/upload"))["method"], "POST");
  EXPECT_EQ(e.finish(), 0);
}

// A response larger than the socket takes at once waits for a reader that
// starts after the head limit (within the write limit) and arrives whole; a
// request already buffered behind it is answered next; then the idle limit
// (not the longer limit of the write) closes the connection.
TEST(MockServer, SlowReaderThenIdleLimit) {
  TempDir dir;
  Engine e(dir / "data");
  std::string big(8 * 1024 * 1024, 'q');
  // Different first and last bytes make a shifted or cut body visible, which a run of equal
  // letters could hide.
  big.front() = '<';
  big.back() = '>';
  uint16_t port =
      start(e, "slow",
            json::array({route("GET", "/big", 200, {{"body", big}}), route("GET", "/small", 200, {{"body", "s"}})}));
  HttpConn c(port);
  c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  // Nothing is read for 11 s, longer than the head limit of about 10 s, so the server is left with
  // a write it cannot finish.
  std::this_thread::sleep_for(11s);
  auto first = c.read(false, 20s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, big);
  auto second = c.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "s");
  // The idle time is counted from the last answer. The window of 9 to 15 s leaves room for a slow
  // machine around a limit of about 10 s.
  const auto answered = Clock::now();
  EXPECT_TRUE(c.closes_within(20s));
  EXPECT_GE(seconds_since(answered), 9.0);
  EXPECT_LE(seconds_since(answered), 15.0);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, DelayedRouteSurvivesUpdate) {
  TempDir dir;
  Engine e(dir / "data");
  uint16_t port = start(e, "d", json::array({route("GET", "/slow", 200, {{"body", "old"}, {"delayMs", 2500}})}));
  HttpConn held(port);
  auto t0 = Clock::now();
  held.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // The hit is reported at once; the answer waits.
  json ev = e.event(hit_on("d", "/slow"));
  // The delay is 2.5 s, so an event within 2 s must have been sent before the answer.
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_EQ(ev["matched"], 0);
  // This read is meant to time out. The connection stays usable, and the delayed answer is read
  // from it further down.
  EXPECT_FALSE(held.read(false, 200ms));

  // The update moves /slow to index 1, changes its answer and drops its delay. The held request
  // must still get the answer of the route it matched at first.
  e.ok("mock.update",
       {{"id", "d"}, {"routes", {route("GET", "/fast", 201), route("GET", "/slow", 202, {{"body", "new"}})}}});
  auto fresh = request(port, "GET", "/slow");
  EXPECT_EQ(fresh->status, 202);
  EXPECT_EQ(fresh->body, "new");
  EXPECT_LT(seconds_since(t0), 2.0);

  auto old = held.read(false, 5s);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 200);
  EXPECT_EQ(old->body, "old");
  // Slightly under 2.5 s, to leave some room for timer rounding.
  EXPECT_GE(seconds_since(t0), 2.4);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, StopIsGracefulWithinItsLimit) {
  TempDir dir;
  Engine e(dir / "data");
  json routes = {route("GET", "/quick", 200, {{"body", "q"}}),
                 route("GET", "/short", 200, {{"body", "s"}, {"delayMs", 600}}),
                 route("GET", "/long", 200, {{"body", "l"}, {"delayMs", 20000}})};

  // Idle keep-alive connections do not hold a stop up.
  uint16_t port = start(e, "idle", routes);
  HttpConn idle(port);
  idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  // The answer has to be read first, so that the connection is idle and not busy when the stop
  // comes.
  ASSERT_TRUE(idle.read());
  auto t0 = Clock::now();
  e.ok("mock.stop", {{"id", "idle"}});
  EXPECT_LT(seconds_since(t0), 1.5);
  EXPECT_TRUE(idle.closes_within(2s));

  // A request in flight is answered, then its connection closes.
  port = start(e, "short", routes);
  HttpConn pending(port);
  pending.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waiting for the hit makes sure the server has the request before the stop. Without it, the
  // stop could come first and find nothing to wait for.
  e.event(hit_on("short", "/short"));
  t0 = Clock::now();
  e.ok("mock.stop", {{"id", "short"}});
  double took = seconds_since(t0);
  // Part of the 600 ms may have passed before the stop, hence the low bound of 0.3 s. Staying
  // under 1.9 s shows that the stop ended with the answer and not at the 2 s limit.
  EXPECT_GT(took, 0.3);
  EXPECT_LT(took, 1.9);
  auto answered = pending.read(false, 1s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "s");
  EXPECT_EQ(answered->header("connection"), "close");
  EXPECT_TRUE(pending.closes_within(2s));
  EXPECT_FALSE(accepts(port));

  // A response held longer than the limit is dropped after about 2 s.
  port = start(e, "long", routes);
  HttpConn stuck(port);
  stuck.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  e.event(hit_on("long", "/long"));
  t0 = Clock::now();
  e.ok("mock.stop", {{"id", "long"}});
  took = seconds_since(t0);
  // The route would hold its answer for 20 s, so a stop of about 2 s shows that the limit cut it
  // off.
  EXPECT_GT(took, 1.8);
  EXPECT_LT(took, 3.5);
  EXPECT_TRUE(stuck.closes_within(2s));
  EXPECT_EQ(e.ok("mock.list"), json::array());
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, BusyPortAnswersPortInUse) {
  // Close-on-exec, so that the engine does not inherit the listener.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `a` is still zero, so the system picks a free one. getsockname then reads it back,
  // in network byte order.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  TempDir dir;
  Engine e(dir / "data");
  EXPECT_EQ(e.error("mock.start", {{"id", "p"}, {"port", port}, {"routes", json::array()}}),
            (json{{"code", "port_in_use"}, {"message", "port " + std::to_string(port) + " is already in use"}}));
  EXPECT_EQ(e.ok("mock.list"), json::array());
  ::close(fd);
  // The same id and port work once the listener is closed, so the failed start reserved neither.
  EXPECT_EQ(start(e, "p", json::array(), {{"port", port}}), port);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, ConcurrentStartsWithOneIdMakeOneServer) {
  TempDir dir;
  Engine e(dir / "data");
  for (int round = 0; round < 5; ++round) {
    std::string id = "same" + std::to_string(round);
    // All four starts are sent before any answer is read, so they can overlap in the engine. The
    // tags s0 to s3 match answers to calls, whichever start wins.
    for (int i = 0; i < 4; ++i) e.send("s" + std::to_string(i), "mock.start", {{"id", id}, {"routes", json::array()}});
    int ok = 0, running = 0;
    for (int i = 0; i < 4; ++i) {
      json a = e.answer("s" + std::to_string(i));
      if (a.contains("ok"))
        ++ok;
      else if (a["error"]["code"] == "already_running")
        ++running;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(running, 3);
  }
  // Each round uses a new id and leaves its one server running, which makes five.
  EXPECT_EQ(e.ok("mock.list").size(), 5u);
  EXPECT_EQ(e.finish(), 0);
}

TEST(MockServer, EndOfInputStopsEveryServer) {
  TempDir dir;
  Engine e(dir / "data");
  // (json::array: a one-element brace list is a copy, not an array, for clang.)
  json routes = json::array({route("GET", "/long", 200, {{"delayMs", 30000}})});
  uint16_t one = start(e, "one", routes);
  uint16_t two = start(e, "two", routes);
  HttpConn held(one);
  held.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  // Makes sure the delayed request is being held when the input ends.
  e.event(hit_on("one", "/long"));
  HttpConn idle(two);
  auto t0 = Clock::now();
  EXPECT_EQ(e.finish(), 0);
  EXPECT_LT(seconds_since(t0), 5.0);  // nothing waits for the 30 s delay
  EXPECT_TRUE(held.closes_within(2s));
  EXPECT_TRUE(idle.closes_within(2s));
  EXPECT_FALSE(accepts(one));
  EXPECT_FALSE(accepts(two));
}

// Connections that never finish a request use up neither the engine's
// descriptors nor the server: at its cap the oldest waiting one gives way, a
// normal request is answered at once, and each waiting connection is closed
// when the head time limit passes.
TEST(MockServer, HalfOpenConnectionsAreBoundedInNumberAndTime) {
  // The test holds 2000 client sockets itself, so it raises its own soft limit as far as the hard
  // limit allows, up to 8192.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  own.rlim_cur = std::min<rlim_t>(own.rlim_max, 8192);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 2200) GTEST_SKIP() << "the test needs 2200 descriptors";

  TempDir dir;
  Engine e(dir / "data");
  // The engine inherits the raised limit from the test, so it is set back here, before the server
  // starts and the connections arrive.
  rlimit engine_limit{1024, own.rlim_max};  // the usual default
  ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NOFILE, &engine_limit, nullptr), 0);
  uint16_t port = start(e, "held", json::array({route("GET", "/ok", 200, {{"body", "fine"}})}));

  // HttpConn closes its descriptor when destroyed, so copies made while the vector grows would
  // close sockets still in use. Holding pointers avoids that.
  std::vector<std::unique_ptr<HttpConn>> held;
  for (int i = 0; i < 2000; ++i) {
    auto c = std::make_unique<HttpConn>(port);
    ASSERT_TRUE(c->connected()) << i;
    // Odd connections send a head without its final blank line, and even ones send nothing. The
    // last, 1999, therefore has part of a head and 1998 is silent.
    c->send(i % 2 ? "GET /ok HTTP/1.1\r\nHost: x\r\n" : "");
    held.push_back(std::move(c));
  }
  const auto last_opened = Clock::now();
  // Answered, where it used to wait for ever.
  auto answered = request(port, "GET", "/ok", "", 30s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "fine");
  // The rest of the engine still opens files.
  std::ofstream(dir / "note.txt") << "x";
  // Opening a file needs a free descriptor, so this fails if the waiting connections have used up
  // all 1024.
  EXPECT_EQ(e.ok("fs.readText", {{"path", (dir / "note.txt").string()}}), "x");

  // The newest connections were kept (one with part of a head, one with
  // nothing); the time limits close them.
  EXPECT_TRUE(held.back()->closes_within(30s));
  // Five seconds are enough here, because this connection is older than the one just waited for
  // and its time limit has been running as long.
  EXPECT_TRUE(held[held.size() - 2]->closes_within(5s));
  // The clock started after the last connection was opened, so this also shows that the newest
  // ones were not closed early to make room.
  EXPECT_GE(seconds_since(last_opened), 9.5);
  EXPECT_EQ(e.finish(), 0);
}
