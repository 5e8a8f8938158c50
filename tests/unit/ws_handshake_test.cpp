// The ws.connect params and the handshake request they make.
#include <gtest/gtest.h>

#include "ws/ws_connection.hpp"

using namespace velkin;

namespace {

// Runs f and flattens the outcome to one string, "code: message" for an AppError or "no error" for
// a normal return, so that success and failure can both be checked with a single EXPECT_EQ.
// Exceptions of other types are not caught here and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.code + ": " + e.message;
  }
  return "no error";
}

TEST(WsParams, ObjectAndArrayFormsWithDefaults) {
  // The unknown key "extra" must be ignored, and the absent optional fields must fall back to
  // empty lists and to TLS verification being on.
  WsConnect a = read_ws_connect(json::parse(R"({"id":"i","url":"ws://h/","extra":1})"));
  EXPECT_EQ(a.id, "i");
  EXPECT_EQ(a.url, "ws://h/");
  EXPECT_TRUE(a.headers.empty());
  EXPECT_TRUE(a.protocols.empty());
  EXPECT_TRUE(a.verify_tls);

  // The array form is positional: id, url, headers, protocols, verify flag. Headers are nested
  // pairs, which keeps their order and allows repeats.
  WsConnect b = read_ws_connect(json::parse(R"(["i","ws://h/",[["A","1"]],["p","q"],false])"));
  EXPECT_EQ(b.headers, (StringPairs{{"A", "1"}}));
  EXPECT_EQ(b.protocols, (std::vector<std::string>{"p", "q"}));
  EXPECT_FALSE(b.verify_tls);

  // Each text is valid JSON, so the error comes from reading the params. A list that is too short
  // and one that is too long are worded differently, and the match is on the full text.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {R"({"url":"ws://h/"})", "invalid_params: missing field `id`"},
      {R"({"id":"i","url":5})", "invalid_params: invalid type: integer `5`, expected a string"},
      {R"({"id":"i","url":"u","verifyTls":"no"})", "invalid_params: invalid type: string \"no\", expected a boolean"},
      {R"({"id":"i","url":"u","protocols":[1]})", "invalid_params: invalid type: integer `1`, expected a string"},
      {R"(["i"])", "invalid_params: invalid length 1, expected struct WsConnect with 5 elements"},
      {R"(["i","u",[],[],true,6])", "invalid_params: invalid length 6, expected fewer elements in array"},
      {R"("i")", "invalid_params: invalid type: string \"i\", expected struct WsConnect"},
  };
  for (const auto& [text_, expected] : bad) {
    const char* text = text_;  // (clang 14 cannot capture a structured binding)
    EXPECT_EQ(message_of([&] { read_ws_connect(json::parse(text)); }), expected) << text;
  }
}

TEST(WsHandshake, RequestLayoutReplacementsAndChecks) {
  WsConnect c;
  // User info and fragment must not reach the plan, and the host is lower-cased. Port 8443 is not
  // the wss default, so it stays in the Host header.
  c.url = "wss://user:pw@Example.com:8443/a/b?x=1&y=2#frag";
  // Names match without regard to case and a later entry replaces an earlier one in place: "X-ONE:
  // 2" takes the slot and spelling of "x-one: 1", and version 8 lands in the fourth slot among the
  // standard headers.
  c.headers = {{"x-one", "1"}, {"Sec-WebSocket-Version", "8"}, {"X-ONE", "2"}, {"Tab", "a\tb"}};
  c.protocols = {"p1", "p2"};
  WsHandshakePlan plan = plan_ws_handshake(c, "KEY");
  EXPECT_EQ(plan.scheme, "wss");
  EXPECT_EQ(plan.host, "example.com");
  EXPECT_EQ(plan.port, "8443");
  EXPECT_EQ(plan.target, "/a/b?x=1&y=2");
  EXPECT_FALSE(plan.key_given);
  EXPECT_EQ(plan.headers, (StringPairs{{"Host", "example.com:8443"},
                                       {"Connection", "Upgrade"},
                                       {"Upgrade", "websocket"},
                                       {"Sec-WebSocket-Version", "8"},
                                       {"Sec-WebSocket-Key", "KEY"},
                                       {"X-ONE", "2"},
                                       {"Tab", "a\tb"},
                                       {"sec-websocket-protocol", "p1, p2"}}));

  c = WsConnect{};
  // The brackets are dropped from plan.host but kept in the Host header, where the default port 80
  // is left out. An empty path becomes "/".
  c.url = "ws://[::1]";
  c.headers = {{"Sec-WebSocket-Protocol", "given"}, {"sec-websocket-key", "mine"}};
  c.protocols = {"only"};
  plan = plan_ws_handshake(c, "KEY");
  EXPECT_EQ(plan.host, "::1");
  EXPECT_EQ(plan.port, "80");
  EXPECT_EQ(plan.target, "/");
  EXPECT_TRUE(plan.key_given);
  EXPECT_EQ(plan.headers.front(), (std::pair<std::string, std::string>{"Host", "[::1]"}));
  EXPECT_EQ(plan.headers.back(), (std::pair<std::string, std::string>{"sec-websocket-protocol", "only"}));
  // Five standard headers plus one protocol header. The caller's key and the protocols list
  // replace existing entries; appending either would give more than six.
  EXPECT_EQ(plan.headers.size(), 6u);

  auto fails = [](std::string url, StringPairs headers, std::vector<std::string> protocols = {}) {
    WsConnect w;
    w.url = std::move(url);
    w.headers = std::move(headers);
    w.protocols = std::move(protocols);
    return message_of([&] { plan_ws_handshake(w, "KEY"); });
  };
  EXPECT_EQ(fails("ws://h/", {{"", "v"}}), "invalid_params: Bad header name '': invalid HTTP header name");
  EXPECT_EQ(fails("ws://h/", {{"a:b", "v"}}), "invalid_params: Bad header name 'a:b': invalid HTTP header name");
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the string would
  // end at "x" and be a valid value.
  EXPECT_EQ(fails("ws://h/", {{"A", std::string("x\0y", 3)}}),
            "invalid_params: Bad value for 'A': failed to parse header value");
  EXPECT_EQ(fails("ws://h/", {{"A", "x\x7f"}}), "invalid_params: Bad value for 'A': failed to parse header value");
  // Protocols are joined into a single header value, so a bad one is reported without a header
  // name.
  EXPECT_EQ(fails("ws://h/", {}, {"a", "b\n"}), "invalid_params: failed to parse header value");
  // Bytes above 0x7f are accepted in values, unlike the control bytes tested before.
  EXPECT_EQ(fails("ws://h/", {{"A", "caf\xc3\xa9"}}), "no error");
  EXPECT_EQ(fails("ftp://h/", {}), "no error");  // the scheme is refused when connecting
  // rfind from position 0 is a prefix test, leaving the URL parser's own wording open. 99999
  // exceeds the port limit of 65535.
  EXPECT_EQ(fails("ws://h:99999/", {}).rfind("invalid_params: Invalid WebSocket URL: ", 0), 0u);
  EXPECT_EQ(fails("/relative", {}).rfind("invalid_params: Invalid WebSocket URL: ", 0), 0u);
}

}  // namespace
