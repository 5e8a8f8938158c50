// sse.connect and sse.close through the stdio engine against a local
// event-stream server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "support/engine_process.hpp"
#include "support/http_test_servers.hpp"
#include "support/sse_test_server.hpp"

using namespace velkin::test;
using namespace std::chrono_literals;

namespace {

// Encodes bytes as base64 with the URL alphabet and no padding, so the result can stand in a query
// string unescaped. One byte "a" (0x61) gives the digits 24 and 16, which is "YQ"; empty input
// gives an empty string.
std::string b64url(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte such as 0xEF from a byte order mark would
    // otherwise widen to a negative number and overwrite the bits of its neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  // One byte left over needs two digits, two bytes need three; the missing low bits are zero.
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63];
  }
  return out;
}

// The chunks become repeated c parameters in the order given, so {"a"} yields "/chunks?x=1&c=YQ".
// The fixed x=1 lets everything after it begin with "&"; extra is inserted as it stands, so it
// must bring its own "&" and be percent-encoded already.
std::string chunks_path(const std::vector<std::string>& chunks, const std::string& extra = "") {
  std::string p = "/chunks?x=1" + extra;
  for (const auto& c : chunks) p += "&c=" + b64url(c);
  return p;
}

// Checks for the key first, since indexing a const json object with a missing key is undefined.
// The null that call() returns on a time-out has no "ok" either and so counts as false.
bool answered_null(const json& answer) { return answer.contains("ok") && answer["ok"].is_null(); }

// Keys in more replace the defaults whole and are not merged into them: a "body" given there drops
// {"kind": "none"} entirely.
json wire(const std::string& id, const std::string& url, json more = json::object()) {
  json r = {{"id", id}, {"projectId", "p"}, {"method", "GET"}, {"url", url}, {"body", {{"kind", "none"}}}};
  r.update(more);
  return r;
}

// Reads every line itself, so that the tests can also tell which events did
// not come.
class sse_streams : public ::testing::Test {
 protected:
  // The server is shared by all tests of the suite, while SetUp gives each test its own engine,
  // data folder and records.
  static void SetUpTestSuite() { server_ = new SseTestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Proxy settings of the machine that runs the tests would otherwise reach the engine and could
    // divert its requests to the local servers.
    std::map<std::string, std::optional<std::string>> env;
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
      env[v] = std::nullopt;
    engine_ = std::make_unique<Engine>(dir_ / "data", std::vector<std::string>{}, env);
  }

  std::string url(const std::string& path) const { return server_->url(path); }

  // Reads one line and records it; false at the end of output or time-out.
  bool pump(std::chrono::milliseconds limit = 60s) {
    // The limit holds for a single line, so the loops built on pump() start a fresh wait with each
    // line that arrives.
    auto line = engine_->read_line(limit);
    if (!line) return false;
    json v = json::parse(*line);
    if (v.contains("event")) {
      // Events of other channels are read and dropped. A line without "event" is taken as an
      // answer and must have a string id, because get<std::string>() throws on anything else.
      if (v["event"]["channel"] == "sse") by_id_[v["event"]["id"].get<std::string>()].push_back(v["event"]);
    } else
      answers_[v["id"].get<std::string>()] = v;
    return true;
  }

  // Sends a request under a fresh id ("c1", "c2", ...) and pumps until its answer is recorded.
  // Stream events that arrive in the meantime land in by_id_, so a later until_close() or
  // until_event() still finds them. Gives a null json after a time-out.
  json call(const std::string& method, const json& params) {
    const std::string id = "c" + std::to_string(next_++);
    engine_->send(id, method, params);
    while (!answers_.count(id))
      if (!pump()) {
        ADD_FAILURE() << "no answer to " << method;
        return nullptr;
      }
    return answers_[id];
  }

  // The stream's events, once its first close event has come.
  std::vector<json> until_close(const std::string& id) {
    // Looks at what is already recorded before reading, since call() may have pumped the whole
    // stream while it waited for its answer. After a time-out the result can be empty.
    for (;;) {
      const auto& evs = by_id_[id];
      if (!evs.empty() && evs.back()["type"] == "close") return evs;
      if (!pump()) {
        ADD_FAILURE() << "stream " << id << " did not close";
        return evs;
      }
    }
  }

  json until_event(const std::string& id, const std::string& type) {
    // The index seen survives each pump, so only new events are looked at. The search starts at
    // the stream's first event and therefore also finds one that was recorded earlier.
    for (size_t seen = 0;;) {
      const auto& evs = by_id_[id];
      for (; seen < evs.size(); ++seen)
        if (evs[seen]["type"] == type) return evs[seen];
      if (!pump()) {
        ADD_FAILURE() << "no " << type << " event for " << id;
        return nullptr;
      }
    }
  }

  // Returns what has been recorded so far without reading further; an id with no events gives an
  // empty list.
  std::vector<json> of(const std::string& id) { return by_id_[id]; }

  static std::vector<std::string> types(const std::vector<json>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) out.push_back(e["type"]);
    return out;
  }

  // The [event, data, lastEventId] triples of the stream's events.
  static json dispatched(const std::vector<json>& evs) {
    // Starts as an array rather than null, so that a stream without events compares equal to an
    // empty json array.
    json out = json::array();
    for (const auto& e : evs)
      if (e["type"] == "event") out.push_back({e["event"], e["data"], e["lastEventId"]});
    return out;
  }

  static SseTestServer* server_;
  // Declared before engine_ and so destroyed after it: the folder outlives the engine that keeps
  // its data there.
  TempDir dir_;
  std::unique_ptr<Engine> engine_;
  std::map<std::string, std::vector<json>> by_id_;  // the "sse" events of each stream
  // Answers stay here for the whole test; next_ only grows, so an old one cannot be mistaken for
  // the answer to a new call.
  std::map<std::string, json> answers_;
  int next_ = 1;
};

SseTestServer* sse_streams::server_ = nullptr;

// In the first case the blank line that ends "tick" is itself split, "\r" closing one chunk and
// "\n" opening the next; it must count as one line end. The event name falls back to "message"
// after each dispatch while id 7 carries over to "b" and "c", and "\r\r" alone ends an event too.
TEST_F(sse_streams, ParsesWhatArrivesInPieces) {
  struct Case {
    std::vector<std::string> chunks;
    std::string query;
    int status;
    json events;
  };
  const std::vector<Case> cases = {
      // CR LF split between chunks, a comment, retry, a name and an id.
      {{"\xEF\xBB\xBF: hi\r\nretry: 10\r\nevent: tick\r", "\nid: 7\r\ndata:a\r\n\r", "\ndata: b\r\rdata: c\n\n"},
       "",
       200,
       json::array({{"tick", "a", "7"}, {"message", "b", "7"}, {"message", "c", "7"}})},
      // An error status and another content type are read as a stream all the same.
      {{"data: x\n", "\n"}, "&status=404&type=text%2Fplain", 404, json::array({{"message", "x", ""}})},
      // A stream ending before the blank line of its last event.
      {{"data: one\n\n", "data: lost"}, "", 200, json::array({{"message", "one", ""}})},
      // A compressed stream arrives decoded.
      {{"data: packed\n\n"}, "&gzip=1", 200, json::array({{"message", "packed", ""}})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string id = "s" + std::to_string(i);
    // The call answers null even for the 404 case; status and content arrive only as events.
    EXPECT_TRUE(answered_null(call("sse.connect", wire(id, url(chunks_path(c.chunks, c.query)))))) << i;
    auto evs = until_close(id);
    // Stops the test here, as front() on an empty vector is undefined.
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.front()["type"], "open") << i;
    EXPECT_EQ(evs.front()["status"], c.status) << i;
    EXPECT_EQ(dispatched(evs), c.events) << i;
    // The two extra are "open" and "close", so the first case must have 3 + 2 = 5 events; an added
    // "error" would show up here.
    EXPECT_EQ(evs.size(), c.events.size() + 2) << i;
    for (const auto& e : evs) {
      EXPECT_EQ(e["channel"], "sse");
      EXPECT_TRUE(e["ts"].is_number_integer());
    }
  }
}

TEST_F(sse_streams, OpenReportsHeadersAndTheRequestIsTheSendPathsOwn) {
  call("sse.connect", wire("h", url(chunks_path({"data: x\n\n"}, "&type=text%2Fevent-stream%3B%20charset%3Dutf-8"))));
  auto open = until_close("h").front();
  ASSERT_EQ(open["type"], "open");
  json headers = open["headers"];
  // Lower-case names; both values of a repeated name together.
  auto find = [&](const std::string& name) {
    // Gives the size of the list when the name is absent, which is why multi + 1 is checked
    // against that size before the neighbouring entry is read.
    for (size_t i = 0; i < headers.size(); ++i)
      if (headers[i][0] == name) return i;
    return headers.size();
  };
  size_t multi = find("x-multi");
  ASSERT_LT(multi + 1, headers.size());
  EXPECT_EQ(headers[multi], json({"x-multi", "a"}));
  EXPECT_EQ(headers[multi + 1], json({"x-multi", "b"}));
  EXPECT_EQ(headers[find("content-type")][1], "text/event-stream; charset=utf-8");

  // json::array keeps the header pairs a list; plain braces around pairs that start with a string
  // would build an object. The event is expected in spite of a timeoutMs of 1.
  call("sse.connect", wire("e", url("/echo"),
                           {{"method", "POST"},
                            {"headers", json::array({{"Accept", "application/json"}, {"X-Token", "t"}})},
                            {"body", {{"kind", "text"}, {"text", "hello"}}},
                            {"timeoutMs", 1},
                            {"followRedirects", true}}));
  auto evs = until_close("e");
  ASSERT_EQ(dispatched(evs).size(), 1u);
  // Element 1 of the triple is the event's data, here a JSON text describing the request as the
  // server received it.
  json seen = json::parse(dispatched(evs)[0][1].get<std::string>());
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], "hello");
  std::vector<std::string> accepts;
  for (const auto& h : seen["headers"])
    if (h[0] == "accept") accepts.push_back(h[1]);
  // The request's own Accept value is sent after the stream's and does not replace it.
  EXPECT_EQ(accepts, (std::vector<std::string>{"text/event-stream", "application/json"}));
  EXPECT_NE(std::find(seen["headers"].begin(), seen["headers"].end(), json({"x-token", "t"})), seen["headers"].end());
  EXPECT_NE(std::find(seen["headers"].begin(), seen["headers"].end(), json({"user-agent", "Velkin/0.1.5"})),
            seen["headers"].end());
}

TEST_F(sse_streams, ClientSettingsAndContentCodingsOfTheSendPath) {
  HttpTestServers servers;
  // The text decodes to "data: x" and a blank line, one complete event. The last parameter is left
  // open for each stream to append its coding.
  const std::string text = "/encoded?text=data%3A%20x%0A%0A&enc=";
  // TLS with the CA file (h2 where offered), Brotli decoded.
  call("sse.connect", wire("tls", servers.https(text + "br"), {{"caCertPath", servers.ca_path}}));
  auto evs = until_close("tls");
  EXPECT_EQ(types(evs), (std::vector<std::string>{"open", "event", "close"}));
  EXPECT_EQ(dispatched(evs), json::array({{"message", "x", ""}}));
  // Without the CA the certificate is refused; with verification off it is not.
  call("sse.connect", wire("untrusted", servers.https(text + "gzip")));
  evs = until_close("untrusted");
  // There is no "open" here, because the handshake fails before any response. The assertion also
  // guards the indexing of evs[0].
  ASSERT_EQ(types(evs), (std::vector<std::string>{"error", "close"}));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(evs[0]["data"].get<std::string>().rfind("Connection failed: ", 0), 0u) << evs[0]["data"];
  call("sse.connect", wire("unverified", servers.https(text + "deflate"), {{"verifyTls", false}}));
  EXPECT_EQ(dispatched(until_close("unverified")), json::array({{"message", "x", ""}}));
  // Through the request's proxy.
  call("sse.connect", wire("proxied", servers.http(text + "gzip"),
                           {{"proxyUrl", "http://127.0.0.1:" + std::to_string(servers.proxy_port)}}));
  EXPECT_EQ(dispatched(until_close("proxied")), json::array({{"message", "x", ""}}));
  // The outer "ok" belongs to the engine's answer, the inner one to the result of the send. The
  // statistics request names no proxy and goes direct, so the single forward counted is the
  // "proxied" stream.
  json stats =
      json::parse(call("http.send", wire("st", servers.http("/proxy-stats"),
                                         {{"sendCookies", false}, {"storeCookies", false}}))["ok"]["ok"]["bodyText"]
                      .get<std::string>());
  EXPECT_EQ(stats["forward"], 1);
  // A body that does not decode fails the stream once it is open.
  call("sse.connect", wire("badgzip", servers.http(text + "bad-gzip")));
  evs = until_close("badgzip");
  ASSERT_EQ(types(evs), (std::vector<std::string>{"open", "error", "close"}));
  EXPECT_EQ(evs[1]["data"].get<std::string>().rfind("Stream error: ", 0), 0u) << evs[1]["data"];
  // Header names in lower case, the values of one name together where it first appeared.
  call("sse.connect", wire("hd", servers.http("/headers")));
  json headers = until_close("hd").front()["headers"];
  ASSERT_GE(headers.size(), 4u);
  EXPECT_EQ(headers[0], json({"x-multi", "one"}));
  EXPECT_EQ(headers[1], json({"x-multi", "two"}));
  EXPECT_EQ(headers[2], json({"content-type", "text/plain"}));
  // The value ends in U+FFFD, the replacement character, written here as its three UTF-8 bytes.
  EXPECT_EQ(headers[3], json({"x-latin", "caf\xEF\xBF\xBD"}));
}

TEST_F(sse_streams, FailuresBecomeAnErrorThenClose) {
  // Nothing is ever created under this folder, so the "missing" file of case f7 cannot be opened.
  TempDir tmp;
  struct Case {
    json request;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {wire("f0", "not a url"), "Invalid URL: "},
      {wire("f1", url("/echo"), {{"method", "GE T"}}), "Invalid HTTP method"},
      {wire("f2", url("/echo"), {{"headers", json::array({{"Bad Name", "x"}})}}), "Connection failed: "},
      {wire("f3", url("/echo"), {{"headers", json::array({{"X-A", "a\nb"}})}}), "Connection failed: "},
      {wire("f4", "http://127.0.0.1:1/"), "Connection failed: "},
      {wire("f5", "ftp://127.0.0.1/x"), "Connection failed: "},
      {wire("f6", url("/echo"), {{"proxyUrl", "gopher://x"}}), "Invalid proxy URL: "},
      {wire("f7", url("/echo"),
            {{"method", "POST"}, {"body", {{"kind", "file"}, {"path", (tmp / "missing").string()}}}}),
       "Cannot open file '"},
  };
  for (const auto& c : cases) {
    const std::string id = c.request["id"];
    // Even a URL that does not parse leaves the call itself successful; the failure is reported on
    // the stream, without an "open" before it.
    EXPECT_TRUE(answered_null(call("sse.connect", c.request))) << id;
    auto evs = until_close(id);
    ASSERT_EQ(types(evs), (std::vector<std::string>{"error", "close"})) << id;
    EXPECT_EQ(evs[0]["data"].get<std::string>().rfind(c.starts, 0), 0u) << id << ": " << evs[0]["data"];
  }
  // Params that are not a request are refused by the call itself.
  json bad = call("sse.connect", {{"id", "x"}, {"url", url("/echo")}});
  EXPECT_EQ(bad["error"]["code"], "invalid_params");
  EXPECT_TRUE(of("x").empty());
  EXPECT_EQ(call("sse.close", json::object())["error"]["code"], "invalid_params");
}

TEST_F(sse_streams, LongStreamArrivesWholeAndInOrder) {
  const int n = 20000;
  call("sse.connect", wire("long", url("/long?n=" + std::to_string(n))));
  auto evs = until_close("long");
  json got = dispatched(evs);
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  // Checks 21 samples, 0 to 19940 in steps of 997, to keep the number of comparisons small. The
  // size check above covers lost events and the line after the loop the last id, 19999.
  for (int i = 0; i < n; i += 997)
    EXPECT_EQ(got[i], json({"message", "event " + std::to_string(i), std::to_string(i)}));
  EXPECT_EQ(got[n - 1][2], std::to_string(n - 1));
}

TEST_F(sse_streams, CutConnectionIsAStreamError) {
  call("sse.connect", wire("cut", url("/abrupt")));
  auto evs = until_close("cut");
  // The "error" is what tells a cut connection from a normal end, which gives only open, event,
  // close. What came before the cut is still delivered.
  ASSERT_EQ(types(evs), (std::vector<std::string>{"open", "event", "error", "close"}));
  EXPECT_EQ(evs[1]["data"], "first");
  EXPECT_EQ(evs[2]["data"].get<std::string>().rfind("Stream error: ", 0), 0u) << evs[2]["data"];
}

TEST_F(sse_streams, CloseStopsTheStreamWithOneCloseEvent) {
  call("sse.connect", wire("held", url("/hold")));
  // Waits for the first event so that the stream is open and running when it is closed.
  EXPECT_EQ(until_event("held", "event")["data"], "hello");
  EXPECT_TRUE(answered_null(call("sse.close", {{"id", "held"}})));
  // The server sees the connection go.
  for (int i = 0;; ++i) {
    json r = call("http.send", wire("q", url("/holding"), {{"sendCookies", false}, {"storeCookies", false}}));
    if (json::parse(r["ok"]["ok"]["bodyText"].get<std::string>())["holding"] == 0) break;
    ASSERT_LT(i, 200) << "the stream's connection stayed open";
    std::this_thread::sleep_for(50ms);
  }
  // Unknown ids (also one closed already) answer null and emit nothing.
  EXPECT_TRUE(answered_null(call("sse.close", {{"id", "held"}})));
  EXPECT_TRUE(answered_null(call("sse.close", {{"id", "nobody"}})));
  // A stream that ended by itself stays registered: closing it adds one close.
  call("sse.connect", wire("done", url(chunks_path({"data: d\n\n"}))));
  // The stream must have ended by itself before sse.close is sent, or the second close event would
  // not be tested.
  until_close("done");
  EXPECT_TRUE(answered_null(call("sse.close", {{"id", "done"}})));
  // The rest of the output is read to its end after this, so a surplus event would be recorded
  // before the lists are compared.
  EXPECT_EQ(engine_->finish(), 0);
  while (pump(5s)) {
  }
  EXPECT_EQ(types(of("held")), (std::vector<std::string>{"open", "event", "close"}));
  EXPECT_TRUE(of("nobody").empty());
  EXPECT_EQ(types(of("done")), (std::vector<std::string>{"open", "event", "close", "close"}));
}

TEST_F(sse_streams, EndOfInputEndsTheEngineWithStreamsOpen) {
  call("sse.connect", wire("a", url("/hold")));
  call("sse.connect", wire("b", url("/hold")));
  // Both streams must have delivered something, so that the engine really holds two open
  // connections when its input ends.
  until_event("a", "event");
  until_event("b", "event");
  EXPECT_EQ(engine_->finish(), 0);
}

}  // namespace
