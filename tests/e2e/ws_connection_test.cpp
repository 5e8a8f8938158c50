// WebSocket connections through the stdio engine against a local server.
#include <strings.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine_process.hpp"
#include "support/ws_test_server.hpp"

using namespace velkin::test;
using namespace std::chrono_literals;

namespace {

// The next event of connection `id`.
json next_event(Engine& e, const std::string& id) {
  // Matches the channel as well as the id, and the empty defaults let events without these keys be
  // passed over instead of throwing.
  return e.event([&](const json& ev) { return ev.value("channel", "") == "ws" && ev.value("id", "") == id; });
}

// The types of the connection's events up to and including its close event.
std::vector<std::string> types_until_close(Engine& e, const std::string& id) {
  std::vector<std::string> types;
  // Ends at the close event, when no event arrives, or after 100 events. In the last two cases the
  // list doesn't end in "close", so a caller that checks for it fails instead of hanging.
  for (int i = 0; i < 100; ++i) {
    json ev = next_event(e, id);
    if (ev.is_null()) break;
    types.push_back(ev["type"]);
    if (types.back() == "close") break;
  }
  return types;
}

// Binary payloads are expected as base64 text. The fallbacks are chosen to fail: a missing `data`
// reads as "?", and a missing `binary` flag as the opposite of what is expected.
void expect_text(Engine& e, const std::string& id, const std::string& data, bool binary = false) {
  json ev = next_event(e, id);
  EXPECT_EQ(ev.value("type", ""), "message") << ev.dump();
  EXPECT_EQ(ev.value("data", "?"), data) << ev.dump();
  EXPECT_EQ(ev.value("binary", !binary), binary) << ev.dump();
}

// Looks the name up without regard to case and fails the test if it occurs twice. An absent header
// gives an empty optional, which equals no string.
std::optional<std::string> header(const WsTestServer::Session& s, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : s.headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      EXPECT_FALSE(found) << "header " << name << " sent twice";
      found = v;
    }
  return found;
}

// The order of the members matters. They are destroyed in reverse, so the engine stops first,
// while its server and its directory still exist.
class WsTest : public ::testing::Test {
 protected:
  TempDir dir;
  WsTestServer server;
  Engine engine{dir.path()};
};

TEST_F(WsTest, OpenEventComesBeforeTheAnswerAndTheRequestCarriesTheGivenHeaders) {
  // Uses `send` and reads the raw lines, because the order of the event and the answer is the
  // point here and a helper that waits for the answer would hide it.
  engine.send("c1", "ws.connect",
              {{"id", "w1"},
               {"url", server.url("/choose?x=1")},
               {"headers", json::array({json::array({"X-Trace", "one"}), json::array({"x-trace", "two"}),
                                        json::array({"Host", "example.test"})})},
               {"protocols", {"chat", "superchat"}}});
  // If no line comes, "null" is parsed instead, and the assertion on `contains` fails cleanly
  // without a parse error.
  auto first = json::parse(engine.read_line().value_or("null"));
  ASSERT_TRUE(first.contains("event")) << first.dump();
  EXPECT_EQ(first["event"]["type"], "open");
  EXPECT_EQ(first["event"]["channel"], "ws");
  EXPECT_EQ(first["event"]["id"], "w1");
  EXPECT_TRUE(first["event"]["ts"].is_number_integer());
  auto answer = json::parse(engine.read_line().value_or("null"));
  EXPECT_EQ(answer, (json{{"id", "c1"}, {"ok", nullptr}}));

  auto s = server.sessions().at(0);
  EXPECT_EQ(s.target, "/choose?x=1");
  std::vector<std::string> names;
  for (const auto& [n, v] : s.headers) names.push_back(n);
  // Checks order and spelling together. The caller's Host takes the place of the generated one at
  // the front, and the two spellings of X-Trace become one header with the later name and value.
  // Both protocols share a single header at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                             "Sec-WebSocket-Key", "x-trace", "sec-websocket-protocol"}));
  EXPECT_EQ(header(s, "host"), "example.test");
  EXPECT_EQ(header(s, "connection"), "Upgrade");
  EXPECT_EQ(header(s, "upgrade"), "websocket");
  EXPECT_EQ(header(s, "sec-websocket-version"), "13");
  // The WebSocket key is 16 bytes in base64, which always makes 24 characters.
  EXPECT_EQ(header(s, "sec-websocket-key").value_or("").size(), 24u);
  EXPECT_EQ(header(s, "x-trace"), "two");
  EXPECT_EQ(header(s, "sec-websocket-protocol"), "chat, superchat");

  // The array form of the params, with the generated Host header.
  EXPECT_EQ(engine.ok("ws.connect", json::array({"w2", server.url("/")})), nullptr);
  EXPECT_EQ(header(server.sessions().at(1), "host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_NE(header(server.sessions().at(1), "sec-websocket-key"), header(s, "sec-websocket-key"));

  // A key given by the caller is sent, and the answer is checked against it.
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  EXPECT_EQ(engine.ok("ws.connect", {{"id", "w3"},
                                     {"url", server.url("/greet")},
                                     {"headers", json::array({json::array({"Sec-WebSocket-Key", key})})}}),
            nullptr);
  EXPECT_EQ(header(server.sessions().at(2), "sec-websocket-key"), key);
  // The server sends "hello" on this path without being asked. Even so, the open event has to come
  // before that message.
  EXPECT_EQ(next_event(engine, "w3")["type"], "open");
  expect_text(engine, "w3", "hello");
  engine.ok("ws.send", {{"id", "w3"}, {"text", "after"}});
  expect_text(engine, "w3", "after");
}

TEST_F(WsTest, TextAndBinaryMessagesArriveAsEventsInOrder) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "m"}, {"url", server.url("/")}}), nullptr);
  EXPECT_EQ(next_event(engine, "m")["type"], "open");
  // Plain texts are echoed, while those starting with "!" tell the test server what to send.
  // "!ping" must produce no event, so it has no counterpart in the checks below. The bytes 00 01
  // 02 ff arrive as "AAEC/w==", and the last command sends the byte ff in a text frame, which is
  // never valid UTF-8.
  for (const char* text : {"héllo", "!binary 000102ff", "!ping", "!binary ", "!text ", "{\"a\":1}", "!hextext 61ff"})
    EXPECT_EQ(engine.ok("ws.send", {{"id", "m"}, {"text", text}}), nullptr);
  expect_text(engine, "m", "héllo");
  expect_text(engine, "m", "AAEC/w==", true);
  expect_text(engine, "m", "", true);
  expect_text(engine, "m", "");
  expect_text(engine, "m", "{\"a\":1}");
  // A text message that is not UTF-8 is a reading failure.
  json error = next_event(engine, "m");
  EXPECT_EQ(error.value("type", ""), "error") << error.dump();
  EXPECT_FALSE(error.value("data", "").empty());
  EXPECT_EQ(next_event(engine, "m").value("type", ""), "close");
  // Only the two ordinary texts are recorded as received; the commands are not.
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 1 && ss[0].received.size() == 2; }));
  EXPECT_EQ(server.sessions()[0].received, (std::vector<std::string>{"héllo", "{\"a\":1}"}));
}

TEST_F(WsTest, LargeMessagesTravelWhole) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "big"}, {"url", server.url("/")}}), nullptr);
  EXPECT_EQ(next_event(engine, "big")["type"], "open");
  std::string text(3 << 20, 'x');
  // Puts a letter that depends on its position at every 997th byte, for example 'a' at 0 and 'j'
  // at 997. In a run of only 'x', a lost or swapped piece would be harder to tell.
  for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
  engine.ok("ws.send", {{"id", "big"}, {"text", text}});
  expect_text(engine, "big", text);
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 1 && ss[0].received.size() == 1; }));
  // Compares inside `EXPECT_TRUE` so that a mismatch here doesn't print two texts of 3 MiB each.
  EXPECT_TRUE(server.sessions()[0].received[0] == text);
}

TEST_F(WsTest, ClosingSendsQueuedTextsThenAnEmptyCloseFrame) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "c"}, {"url", server.url("/")}}), nullptr);
  // The texts are sent without reading any events, so some may still be queued when the close is
  // requested. All 50 must reach the server, in order, before the Close frame.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(engine.ok("ws.send", {{"id", "c"}, {"text", "t" + std::to_string(i)}}), nullptr);
  EXPECT_EQ(engine.ok("ws.close", {{"id", "c"}}), nullptr);
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 1 && ss[0].ended; }));
  auto s = server.sessions()[0];
  ASSERT_EQ(s.received.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s.received[i], "t" + std::to_string(i));
  EXPECT_TRUE(s.close_received);
  // Zero stands for a Close frame that carried no status code.
  EXPECT_EQ(s.close_code, 0);

  // The number of echoes isn't fixed, since closing may overtake them. At most there is one open,
  // 50 messages and one close, which fits within the 100 events the helper reads.
  auto types = types_until_close(engine, "c");
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "open");
  EXPECT_EQ(types.back(), "close");
  EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);

  EXPECT_EQ(engine.error("ws.send", {{"id", "c"}, {"text", "late"}}),
            (json{{"code", "not_found"}, {"message", "WebSocket c is not open"}}));
  // Closing is accepted for a connection that is already closed and for an id that never existed,
  // whereas sending to either is an error.
  EXPECT_EQ(engine.ok("ws.close", {{"id", "c"}}), nullptr);
  EXPECT_EQ(engine.ok("ws.close", {{"id", "never"}}), nullptr);
  EXPECT_EQ(engine.error("ws.send", {{"id", "never"}, {"text", "x"}}),
            (json{{"code", "not_found"}, {"message", "WebSocket never is not open"}}));
  // The missing text is reported although this id isn't open either, so the params are checked
  // before the connection is looked up.
  EXPECT_EQ(engine.error("ws.send", {{"id", "never"}}),
            (json{{"code", "invalid_params"}, {"message", "missing string 'text'"}}));
  EXPECT_EQ(engine.error("ws.close", json::object()),
            (json{{"code", "invalid_params"}, {"message", "missing string 'id'"}}));
}

TEST_F(WsTest, ServerCloseFrameEndsQuietlyAndADroppedConnectionReportsAnError) {
  // Each connect is answered only after its handshake, so the server's sessions are in the same
  // order: 0 is a, 1 is b, 2 is c.
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "a"}, {"url", server.url("/")}}), nullptr);
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "b"}, {"url", server.url("/")}}), nullptr);
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "c"}, {"url", server.url("/")}}), nullptr);
  engine.ok("ws.send", {{"id", "a"}, {"text", "!close 4001 done here"}});
  engine.ok("ws.send", {{"id", "b"}, {"text", "!drop"}});
  // A server that sends its Close frame but keeps the socket open.
  engine.ok("ws.send", {{"id", "c"}, {"text", "!closehold"}});

  EXPECT_EQ(types_until_close(engine, "a"), (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(types_until_close(engine, "c"), (std::vector<std::string>{"open", "close"}));
  // For c the server never closes the socket, so the engine has to reply with its own Close frame
  // and end the connection itself, without waiting for the other side.
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 3 && ss[2].ended && ss[2].close_received; }));
  EXPECT_EQ(next_event(engine, "b")["type"], "open");
  // A connection that drops without a Close frame gives an error event with a text first and then
  // a close event. The close event itself has neither a reason nor a code, so a client learns the
  // cause only from the error.
  json error = next_event(engine, "b");
  EXPECT_EQ(error.value("type", ""), "error");
  EXPECT_FALSE(error.value("data", "").empty());
  json close = next_event(engine, "b");
  EXPECT_EQ(close.value("type", ""), "close");
  EXPECT_FALSE(close.contains("data"));
  EXPECT_FALSE(close.contains("code"));
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 3 && ss[0].close_received; }));
  EXPECT_EQ(server.sessions()[0].close_code, 4001);  // our reply echoes the server's code
  EXPECT_EQ(engine.error("ws.send", {{"id", "a"}, {"text", "x"}})["message"], "WebSocket a is not open");
}

TEST_F(WsTest, ConnectingAgainWithTheSameIdClosesTheFirstConnection) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "same"}, {"url", server.url("/")}}), nullptr);
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "same"}, {"url", server.url("/")}}), nullptr);
  // Two opens and the first connection's close, in either order after the first open.
  std::vector<std::string> types;
  for (int i = 0; i < 3; ++i) types.push_back(next_event(engine, "same").value("type", ""));
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"close", "open", "open"}));
  // The replaced connection gets a proper Close frame, and its end must not take the new one down,
  // although both go by the same id.
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 2 && ss[0].close_received && !ss[1].ended; }));

  // From now on the id means the second connection, so the text has to turn up in session 1.
  engine.ok("ws.send", {{"id", "same"}, {"text", "still here"}});
  expect_text(engine, "same", "still here");
  EXPECT_EQ(server.sessions()[1].received, std::vector<std::string>{"still here"});
}

TEST_F(WsTest, ConnectFailuresAnswerErrorsAndRegisterNothing) {
  const std::string port = std::to_string(server.port());
  // The code separates two kinds of failure: `invalid_params` for input that can't be used, such
  // as a bad URL, header or protocol, and `ws_connect` for anything that goes wrong in connecting.
  // An unsupported scheme such as http counts as the latter.
  struct Case {
    json params;
    std::string code;
    std::string message;  // exact, or a prefix when it ends with "*"
  };
  // The four cases that reach the server are the 403 reply, the two unrequested subprotocols and
  // the unrequested extension. In the last three the server does accept the upgrade, and the
  // engine itself has to turn it down.
  const std::vector<Case> cases = {
      {{{"id", "x"}, {"url", "wss://127.0.0.1:1/"}, {"verifyTls", false}},
       "unsupported",
       "Disabling TLS verification is not supported for WebSocket connections yet"},
      {{{"id", "x"}, {"url", "not a url"}}, "invalid_params", "Invalid WebSocket URL: *"},
      {{{"id", "x"}, {"url", "ws://:80/"}}, "invalid_params", "Invalid WebSocket URL: *"},
      {{{"id", "x"}, {"url", server.url("/")}, {"headers", json::array({json::array({"Bad Name", "v"})})}},
       "invalid_params",
       "Bad header name 'Bad Name': *"},
      {{{"id", "x"}, {"url", server.url("/")}, {"headers", json::array({json::array({"X-A", "line\nbreak"})})}},
       "invalid_params",
       "Bad value for 'X-A': failed to parse header value"},
      {{{"id", "x"}, {"url", server.url("/")}, {"protocols", {"a\rb"}}},
       "invalid_params",
       "failed to parse header value"},
      {{{"id", "x"}}, "invalid_params", "missing field `url`"},
      {{{"id", "x"}, {"url", server.url("/")}, {"protocols", "chat"}}, "invalid_params", "invalid type: *"},
      {{{"id", "x"}, {"url", "http://127.0.0.1:" + port + "/"}}, "ws_connect", "Unsupported URL scheme 'http'*"},
      {{{"id", "x"}, {"url", "ws://127.0.0.1:1/"}}, "ws_connect", "Could not connect to 127.0.0.1 port 1: *"},
      {{{"id", "x"}, {"url", server.url("/reject/403")}}, "ws_connect", "The server answered 403 Forbidden*"},
      {{{"id", "x"}, {"url", server.url("/protocol/other")}, {"protocols", {"chat"}}},
       "ws_connect",
       "The server chose the subprotocol 'other', which was not requested"},
      {{{"id", "x"}, {"url", server.url("/protocol/other")}},
       "ws_connect",
       "The server chose the subprotocol 'other', but none was requested"},
      {{{"id", "x"}, {"url", server.url("/extension/permessage-deflate")}},
       "ws_connect",
       "The server chose the extension 'permessage-deflate', which is not supported"},
  };
  for (const auto& c : cases) {
    json err = engine.error("ws.connect", c.params);
    EXPECT_EQ(err.value("code", ""), c.code) << c.params.dump() << " -> " << err.dump();
    std::string msg = err.value("message", "");
    if (!c.message.empty() && c.message.back() == '*') {
      // `rfind` from position 0 can only match at the start, which makes it a prefix test. The
      // next check requires more text after the prefix, so "Invalid WebSocket URL: " with no
      // reason behind it would fail.
      EXPECT_EQ(msg.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << msg;
      EXPECT_GT(msg.size(), c.message.size() - 1) << c.params.dump();
    } else {
      EXPECT_EQ(msg, c.message);
    }
  }
  // All cases used the id "x", so a single failed connect that left its entry behind would show up
  // here.
  EXPECT_EQ(engine.error("ws.send", {{"id", "x"}, {"text", "t"}})["message"], "WebSocket x is not open");
  // The unsupported case failed before any network activity; only the four
  // handshakes that reached the server were seen by it.
  EXPECT_EQ(server.sessions().size(), 4u);
}

TEST_F(WsTest, AServerThatNeverAnswersTheHandshakeFailsTheConnectAfterATimeLimit) {
  // Sent without waiting, since the answer comes only once the time limit has passed. The close in
  // between is answered at once, and the pending connect still ends with its own timeout error.
  engine.send("slow", "ws.connect", {{"id", "s"}, {"url", server.url("/silent")}});
  // Other calls go on meanwhile.
  EXPECT_EQ(engine.ok("ws.close", {{"id", "s"}}), nullptr);
  // 120 seconds is how long the test is willing to wait, not the engine's own limit.
  json answer = engine.answer("slow", 120s);
  EXPECT_EQ(answer["error"].value("code", ""), "ws_connect") << answer.dump();
  EXPECT_NE(answer["error"].value("message", "").find("Timed out"), std::string::npos) << answer.dump();
}

TEST_F(WsTest, TenThousandMessagesArriveInOrderWithNoneLost) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "burst"}, {"url", server.url("/")}}), nullptr);
  EXPECT_EQ(next_event(engine, "burst")["type"], "open");
  // The server replies with the numbers 0 to 9999 as separate texts, so the loop index is also the
  // expected content. `ASSERT_EQ` stops at the first gap, since each later message would fail as
  // well.
  engine.ok("ws.send", {{"id", "burst"}, {"text", "!burst 10000"}});
  for (int i = 0; i < 10000; ++i) {
    json ev = next_event(engine, "burst");
    ASSERT_EQ(ev.value("data", ""), std::to_string(i)) << ev.dump();
  }
}

TEST_F(WsTest, OpenConnectionsDoNotHoldTheEngineAtTheEndOfItsInput) {
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "open"}, {"url", server.url("/")}}), nullptr);
  EXPECT_EQ(next_event(engine, "open")["type"], "open");
  engine.ok("ws.send", {{"id", "open"}, {"text", "ping"}});
  expect_text(engine, "open", "ping");
  // The connection is deliberately left open, and its echo has shown that it works. The engine
  // must still finish by itself within 30 seconds and return 0.
  EXPECT_EQ(engine.finish(30s), 0);
}

// Doesn't use the fixture, because it needs a TLS server and two engines with different
// environments.
TEST(WsTlsTest, ServerCertificatesAreCheckedAgainstTheSystemRoots) {
  WsTestServer server(true);
  TempDir dir;
  {
    // This engine is not told about the server's certificate, so the handshake must fail. The
    // enclosing block ends it before the second engine starts on the same directory.
    Engine engine(dir.path(), {}, {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    json err = engine.error("ws.connect", {{"id", "t"}, {"url", server.url("/")}});
    EXPECT_EQ(err.value("code", ""), "ws_connect");
    EXPECT_NE(err.value("message", "").find("certificate verify failed"), std::string::npos) << err.dump();
  }
  // Trusted once the system's roots are this certificate.
  Engine engine(dir.path(), {}, {{"SSL_CERT_FILE", server.cert_path()}});
  ASSERT_EQ(engine.ok("ws.connect", {{"id", "t"}, {"url", server.url("/")}, {"verifyTls", true}}), nullptr);
  engine.ok("ws.send", {{"id", "t"}, {"text", "secure"}});
  EXPECT_EQ(next_event(engine, "t").value("type", ""), "open");
  expect_text(engine, "t", "secure");
  engine.ok("ws.close", {{"id", "t"}});
  EXPECT_EQ(next_event(engine, "t").value("type", ""), "close");
  // The refused attempt counts as a session too, which is why two are expected and the working
  // connection is number 1.
  EXPECT_TRUE(server.wait_for([](auto& ss) { return ss.size() == 2 && ss[1].close_received; }));
  EXPECT_EQ(server.sessions()[1].received, std::vector<std::string>{"secure"});
}

}  // namespace
