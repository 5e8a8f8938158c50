/*
 * Checks the mock server's logic in memory, without opening a socket: JSON specs are compiled into
 * a route table, a request target is cut to its path and matched by segments, and the matching
 * position leads to the status, body, headers and delay of the answer. The handler tests share a
 * sink that records the events the handler emits, one per request. Other tests cover the readers
 * of the start and update parameters, strict base64, UTF-8 repair, the response head and the
 * errors for a failed bind. Most cases stand in tables, where a route is known by its position in
 * the list.
 */
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "base/utf8.hpp"
#include "base/json_text.hpp"
#include "mock/mock_params.hpp"
#include "mock/mock_routes.hpp"
#include "mock/mock_server.hpp"

using namespace velkin;

namespace {

// Keeps the emitted events in arrival order. emit() takes the lock because a sink may be called
// from several threads; the tests here read events without it, after calling the handler on their
// own thread.
class CapturingSink : public EventSink {
 public:
  void emit(json payload) override {
    std::lock_guard lock(m);
    events.push_back(std::move(payload));
  }
  std::mutex m;
  std::vector<json> events;
};

// Takes the same two steps for each test: read the specs from JSON, then compile them. A bad spec
// leaves as an AppError, which compile_error() turns into text.
RouteTableRef table_of(const json& specs) { return compile_routes(route_specs_from_json(specs)); }

// Gives the position of the chosen route, or nothing. The target is first reduced to its path, so
// query text and a leading scheme and host have no part in the match.
std::optional<size_t> match(const RouteTable& t, std::string_view method, std::string_view target) {
  return match_route(t, method, request_path_segments(request_target_path(target)));
}

// Returns "code: message" for a rejected table and "compiled" for an accepted one, so that both
// outcomes fit in one column of expected strings.
std::string compile_error(const json& specs) {
  try {
    table_of(specs);
  } catch (const AppError& e) {
    return e.code + ": " + e.message;
  }
  return "compiled";
}

}  // namespace

// Pins which route wins when several fit. A literal beats a parameter at the earliest segment
// where they differ: for /a/b, "/a/:b" beats "/:a/b". The path is weighed before the method, so
// "*" on /:x/lit beats GET on /:x/:y for /q/lit. With equal paths a named method beats "*", and
// for full duplicates the first listed wins.
TEST(MockRoutes, MatchingPrecedence) {
  struct Case {
    std::vector<std::array<const char*, 2>> routes;  // method, path; index = position
    std::string method, target;
    // Position in routes of the expected winner; nullopt when no route may match.
    std::optional<size_t> want;
  } cases[] = {
      {{{"GET", "/users/:id"}, {"GET", "/users/me"}}, "GET", "/users/me", 1},
      {{{"GET", "/users/:id"}, {"GET", "/users/me"}}, "GET", "/users/7", 0},
      {{{"GET", "/:a/b"}, {"GET", "/a/:b"}}, "GET", "/a/b", 1},
      {{{"*", "/items"}, {"POST", "/items"}}, "POST", "/items", 1},
      {{{"*", "/items"}, {"POST", "/items"}}, "GET", "/items", 0},
      {{{"POST", "/items"}, {"*", "/items"}}, "POST", "/items", 0},
      {{{"GET", "/x"}, {"GET", "/x"}}, "GET", "/x", 0},
      {{{"GET", "/{id}"}, {"GET", "/*"}}, "GET", "/q", 0},
      {{{"GET", "/"}}, "GET", "/", 0},
      {{{"GET", "/"}}, "GET", "//", 0},
      {{{"GET", "/"}}, "GET", "/a", std::nullopt},
      {{{"GET", "/users"}}, "GET", "/users/", 0},
      {{{"GET", "/users"}}, "GET", "//users", 0},
      {{{"GET", "/users"}}, "GET", "/users?x=1&y=/a/b", 0},
      {{{"GET", "/users"}}, "GET", "http://example.test/users?x=1", 0},
      {{{"GET", "//users//"}}, "GET", "/users", 0},
      {{{"get", "/users"}}, "GET", "/users", 0},
      {{{"GET", "/users"}}, "get", "/users", std::nullopt},
      {{{"GET", "/users"}}, "HEAD", "/users", std::nullopt},
      {{{"GET", "/Users"}}, "GET", "/users", std::nullopt},
      {{{"GET", "/files/*"}}, "GET", "/files/a", 0},
      {{{"GET", "/files/*"}}, "GET", "/files/a/b", std::nullopt},
      {{{"GET", "/files/{}"}}, "GET", "/files/a", 0},
      {{{"GET", "/files/{"}}, "GET", "/files/a", std::nullopt},  // "{" alone is a literal
      {{{"GET", "/files/{"}}, "GET", "/files/{", 0},
      {{{"GET", "/files/a:b"}}, "GET", "/files/x", std::nullopt},
      {{{"GET", "/a%20b"}}, "GET", "/a%20b", 0},
      {{{"GET", "/a b"}}, "GET", "/a%20b", std::nullopt},
      {{{"GET", "/:x/:y"}, {"GET", "/:x/lit"}, {"*", "/:x/lit"}}, "GET", "/q/lit", 1},
      {{{"*", "/:x/lit"}, {"GET", "/:x/:y"}}, "GET", "/q/lit", 0},
  };
  for (const auto& c : cases) {
    json specs = json::array();
    // Pushed in the listed order, since the returned index counts positions in this array.
    for (const auto& r : c.routes) specs.push_back({{"method", r[0]}, {"path", r[1]}, {"status", 200}});
    auto t = table_of(specs);
    EXPECT_EQ(match(*t, c.method, c.target), c.want) << specs.dump() << " " << c.method << " " << c.target;
  }
}

// Takes a valid route and changes one member at a time, so that a failure can come from that
// member alone. The status limits are tested on both sides: 99 and 1000 fail, 100 and 999 compile.
// The method is upper-cased before it is judged, which is why "ge t" is reported as 'GE T'.
TEST(MockRoutes, CompileChecksEachField) {
  // One route: GET / 200 with the given members changed.
  auto route = [](const char* extra) {
    json r = {{"method", "GET"}, {"path", "/"}, {"status", 200}};
    // update() overwrites members of the same name and adds new ones, so "status" replaces the 200
    // while "headers" joins the defaults.
    r.update(json::parse(extra));
    return json::array({r});
  };
  struct Case {
    json specs;
    std::string want;
  } cases[] = {
      {route(R"({"status":99})"), "invalid_params: bad status 99"},
      {route(R"({"status":1000})"), "invalid_params: bad status 1000"},
      {route(R"({"status":100})"), "compiled"},
      {route(R"({"status":999})"), "compiled"},
      {route(R"({"method":"ge t"})"), "invalid_params: bad method 'GE T'"},
      {route(R"({"method":""})"), "invalid_params: bad method ''"},
      {route(R"({"method":"**"})"), "compiled"},
      {route(R"({"method":"purge"})"), "compiled"},
      {route(R"({"headers":[["x ok","1"]]})"), "invalid_params: bad header name 'x ok'"},
      {route(R"({"headers":[["","1"]]})"), "invalid_params: bad header name ''"},
      {route(R"({"headers":[["x-a","a\tb\u00e9"]]})"), "compiled"},
      {route(R"({"headers":[["x-a","a\r\nb"]]})"), "invalid_params: bad value for header 'x-a'"},
      {route(R"({"headers":[["x-ok","1"],["x-a","\u007f"]]})"), "invalid_params: bad value for header 'x-a'"},
      {route(R"({"bodyBase64":"aGk"})"), "invalid_params: bodyBase64 is not valid base64"},
      // The first failing route ends the compilation.
      {json::parse(R"([{"method":"GET","path":"/","status":5},{"method":"G T","path":"/","status":200}])"),
       "invalid_params: bad status 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_error(c.specs), c.want) << c.specs.dump();
}

// Covers how optional members end up in the compiled route, above all the difference between a
// member that is null and one that is given as zero.
TEST(MockRoutes, BodiesHeadersAndDelays) {
  auto t = table_of(json::parse(R"([
    {"method":"GET","path":"/a","status":200,"body":"text","bodyBase64":"aGk=","headers":[["X-A","1"],["x-a","2"]]},
    {"method":"GET","path":"/b","status":200,"body":"héllo","delayMs":0},
    {"method":"GET","path":"/c","status":200,"delayMs":18446744073709551615},
    {"method":"GET","path":"/d","status":200,"body":null,"bodyBase64":null,"delayMs":null}
  ])"));
  // Both body forms are given here, and the base64 one wins: "aGk=" decodes to "hi".
  EXPECT_EQ((*t)[0].body, "hi");
  // Names differing only in case stay two separate headers, with spelling and order kept.
  EXPECT_EQ((*t)[0].headers, (StringPairs{{"X-A", "1"}, {"x-a", "2"}}));
  EXPECT_EQ((*t)[1].body, "h\xc3\xa9llo");
  // A delay of 0 is still a present value; the null in the last route leaves delay empty.
  ASSERT_TRUE((*t)[1].delay);
  EXPECT_EQ((*t)[1].delay->count(), 0);
  ASSERT_TRUE((*t)[2].delay);
  // The largest unsigned 64-bit number is cut to the longest permitted delay instead of
  // overflowing the duration.
  EXPECT_EQ(*(*t)[2].delay, kMaxRouteDelay);
  EXPECT_EQ((*t)[3].body, "");
  EXPECT_FALSE((*t)[3].delay);
}

// Accepts just the canonical form. In "aGk=" the last letter k is 36, binary 100100, whose two
// unused low bits are zero. In "aGl=" l is 37, binary 100101, so a bit would be lost and the text
// is refused. Likewise Q, 16, passes in "aQ==" and R, 17, fails in "aR==". Empty text decodes to
// an empty string, not to a failure.
TEST(MockRoutes, StrictBase64) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVs", "hel"},
      {"+/+/", "\xfb\xff\xbf"},
      {"aGk", std::nullopt},   // padding required
      {"aGl=", std::nullopt},  // leftover bits not zero
      {"aR==", std::nullopt},
      {"aQ==", "i"},
      {"a===", std::nullopt},
      {"====", std::nullopt},
      {"aG=k", std::nullopt},
      {"aGk=aGk=", std::nullopt},
      {"aG k", std::nullopt},
      {"aGk=\n", std::nullopt},
      {"-_-_", std::nullopt},  // URL-safe alphabet is not standard
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_strict(c.text), c.want) << c.text;
}

// Pins the exact error texts of the parameter reader. A number of the wrong kind is an invalid
// type (1.5 for a u16), one outside the range an invalid value (70000 or -1). Objects may also be
// given as arrays, read by position: ["a"] supplies the id, the port at index 1 may be absent, and
// the missing routes at index 2 give "invalid length 2".
TEST(MockParams, ReaderTexts) {
  struct Case {
    const char* params;
    std::string want;
  } cases[] = {
      {"null", "invalid type: null, expected struct StartParams"},
      {"{}", "missing field `id`"},
      {R"({"id":"a"})", "missing field `routes`"},
      {R"({"id":5,"routes":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","routes":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"a","port":null,"routes":[]})", "invalid type: null, expected u16"},
      {R"({"id":"a","port":70000,"routes":[]})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","port":-1,"routes":[]})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","port":1.5,"routes":[]})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"id":"a","fallbackStatus":"404","routes":[]})", "invalid type: string \"404\", expected u16"},
      {R"({"id":"a","routes":[5]})", "invalid type: integer `5`, expected struct RouteSpec"},
      {R"({"id":"a","routes":[{"method":"GET","path":"/"}]})", "missing field `status`"},
      {R"({"id":"a","routes":[{"method":"GET","path":"/","status":200,"headers":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"a","routes":[{"method":"GET","path":"/","status":200,"headers":[["a"]]}]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"id":"a","routes":[{"method":"GET","path":"/","status":200,"delayMs":-5}]})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"id":"a","routes":[{"method":"GET","path":"/","status":200,"body":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","routes":[["GET","/"]]})", "invalid length 2, expected struct RouteSpec with 7 elements"},
      {R"({"id":"a","routes":[["GET","/",200,[],null,null,null,1]]})",
       "invalid length 8, expected fewer elements in array"},
      // An array names the first missing required field by its position.
      {R"(["a"])", "invalid length 2, expected struct StartParams with 4 elements"},
      {R"([])", "invalid length 0, expected struct StartParams with 4 elements"},
      // Values are read before the length is judged.
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["a",0,[],null,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["a",0,[["GET","/",200,[],null,null,null,1]],null,1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    try {
      StartParams::from_json(json::parse(c.params));
      // Reached only if the reader accepts the text, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "read: " << c.params;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "invalid_params");
      EXPECT_EQ(e.message, c.want) << c.params;
    }
  }
  // Array forms, and nulls that count as absent.
  StartParams p =
      StartParams::from_json(json::parse(R"(["a", 0, [["get", "/x", 201, [["k","v"]], "b", null, 5]], null])"));
  EXPECT_EQ(p.id, "a");
  // The array order is id, port, routes, fallback status; the null in the fourth place counts as
  // not given.
  EXPECT_FALSE(p.fallback_status);
  ASSERT_EQ(p.routes.size(), 1u);
  // Reading keeps the method as written; upper-casing belongs to compiling the table.
  EXPECT_EQ(p.routes[0].method, "get");
  EXPECT_EQ(p.routes[0].headers, (StringPairs{{"k", "v"}}));
  EXPECT_EQ(p.routes[0].body, "b");
  EXPECT_EQ(p.routes[0].delay_ms, 5u);
  // The unknown member "extra" is ignored, whereas a missing id throws below.
  UpdateParams u = UpdateParams::from_json(json::parse(R"({"id":"x","routes":[],"extra":1})"));
  EXPECT_EQ(u.id, "x");
  EXPECT_THROW(UpdateParams::from_json(json::parse(R"({"routes":[]})")), AppError);
}

// Sends four requests through one handler state and then looks at the four events in the same
// order. The answer carries the delay as a value.
TEST(MockRoutes, HandlerReportsEveryHit) {
  auto sink = std::make_shared<CapturingSink>();
  MockServerState state("srv", sink,
                        table_of(json::parse(R"([{"method":"GET","path":"/a/:id","status":201,"delayMs":1500},
                                                 {"method":"GET","path":"/info","status":101}])")),
                        418);
  MockAnswer a = mock_request_handler(state, "GET", "/a/%41?q=1");
  // The parameter segment takes "%41" as it stands: percent escapes are not decoded, and the event
  // below shows the same raw path without its query.
  EXPECT_EQ(a.matched, 0u);
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.delay, std::chrono::milliseconds(1500));
  // An empty target counts as "/", which no route here covers, so the answer falls back to the 418
  // given to the state.
  MockAnswer b = mock_request_handler(state, "DELETE", "");
  EXPECT_FALSE(b.matched);
  EXPECT_EQ(b.status, 418);
  EXPECT_EQ(b.body(), kFallbackBody);
  // The response head test expects this same number as the fallback's content-length, so changing
  // the fallback text means changing both.
  EXPECT_EQ(b.body().size(), 73u);
  EXPECT_EQ(b.headers(), (StringPairs{{"content-type", "application/json"}}));
  EXPECT_FALSE(b.delay);
  // A 1xx status cannot end an exchange: the answer is a bare 500.
  MockAnswer c = mock_request_handler(state, "GET", "/info");
  // The route is found, but its 101 is replaced; the informational flag marks the answer, and body
  // and headers come out empty.
  EXPECT_EQ(c.status, 500);
  EXPECT_TRUE(c.informational);
  EXPECT_EQ(c.body(), "");
  EXPECT_TRUE(c.headers().empty());
  mock_request_handler(state, "GET", "/\xff\xfe/a");

  ASSERT_EQ(sink->events.size(), 4u);
  json first = sink->events[0];
  EXPECT_GT(first["ts"].get<int64_t>(), 1700000000000);
  // The time differs from run to run, so it is checked on its own and removed before the rest is
  // compared as a whole.
  first.erase("ts");
  EXPECT_EQ(
      first,
      json::parse(
          R"({"channel":"mock","id":"srv","matched":0,"method":"GET","path":"/a/%41","status":201,"type":"hit"})"));
  EXPECT_EQ(sink->events[1]["path"], "/");
  EXPECT_EQ(sink->events[1]["matched"], nullptr);
  EXPECT_EQ(sink->events[1]["status"], 418);
  EXPECT_EQ(sink->events[2]["status"], 500);
  // The event names the route that matched, though its status is the 500 sent and not the 101
  // configured.
  EXPECT_EQ(sink->events[2]["matched"], 1);
  // Each of the two invalid bytes becomes one U+FFFD, because the path must be valid UTF-8 to go
  // into JSON.
  EXPECT_EQ(sink->events[3]["path"], "/\xef\xbf\xbd\xef\xbf\xbd/a");
}

// The event text is built directly and must equal what the general JSON writer gives for the same
// value. Parsing it and dumping it again shows any difference in key order, spacing or escaping.
TEST(MockRoutes, HitEventTextIsWhatTheJsonWriterWrites) {
  struct Case {
    std::string method, path;
    std::optional<size_t> matched;
  };
  // The control-character path has an explicit length of 10, one more than the nine characters
  // written, so it also contains the literal's closing zero byte. Quotes, a backslash and broken
  // UTF-8 cover the other texts that need escaping or repair.
  const Case cases[] = {
      {"GET", "/a/%41", 0},
      {"DELETE", "/", std::nullopt},
      {"GE\"T", "/quote\"and\\back", 12},
      {"GET", std::string("/ctl\x01\x1f\t\n\x7f", 10), 3},
      {"GET", "/caf\xc3\xa9/\xe2\x82\xac", std::nullopt},
      {"GET", "/\xff\xfe/a\xc3", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string text = mock_hit_event_text("srv \"1\"", c.method, c.path, 404, c.matched);
    json value = json::parse(text);
    // Same keys, order and escapes as the tree would give.
    EXPECT_EQ(text, dump_json(value)) << c.path;
    // Compares meaning after the text check: method and path pass through lossy_utf8() first, and
    // ts is copied from the parsed value since it cannot be predicted.
    json expected{{"channel", "mock"},
                  {"type", "hit"},
                  {"id", "srv \"1\""},
                  {"method", lossy_utf8(c.method)},
                  {"path", lossy_utf8(c.path)},
                  {"status", 404},
                  {"matched", c.matched ? json(*c.matched) : json(nullptr)},
                  {"ts", value["ts"]}};
    EXPECT_EQ(value, expected) << c.path;
    EXPECT_GT(value["ts"].get<int64_t>(), 1700000000000);
  }
}

// An answer holds on to the table it was matched in, so replacing the routes must not change or
// free what a running exchange still reads.
TEST(MockRoutes, TableSwapLeavesRunningAnswersAlone) {
  auto sink = std::make_shared<CapturingSink>();
  MockServerState state("s", sink, table_of(json::parse(R"([{"method":"GET","path":"/x","status":200,"body":"old"}])")),
                        404);
  MockAnswer held = mock_request_handler(state, "GET", "/x");
  state.replace_routes(table_of(json::parse(R"([{"method":"GET","path":"/y","status":201,"body":"new"}])")));
  // Asked for after the swap on purpose: the body still comes from the old table, while new
  // requests see only /y.
  EXPECT_EQ(held.body(), "old");
  EXPECT_EQ(held.status, 200);
  EXPECT_FALSE(mock_request_handler(state, "GET", "/x").matched);
  EXPECT_EQ(mock_request_handler(state, "GET", "/y").body(), "new");
}

// A full URL loses its scheme and authority, and whatever leaves no path becomes "/", as does
// "host:443". "*" is kept as it is. Both a query and a fragment end the path.
TEST(MockRoutes, TargetPaths) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/a/b?c=d", "/a/b"},
      {"", "/"},
      {"?x", "/"},
      {"/", "/"},
      {"http://h:1/p/q?z", "/p/q"},
      {"http://h:1", "/"},
      {"http://h:1?x", "/"},
      {"*", "*"},
      {"host:443", "/"},
      {"/a#frag", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_target_path(c.target), c.path) << c.target;
}

// The number of replacements matters: a sequence cut short after a valid start gives one, while
// bytes that cannot belong together give one each, so the three bytes of a surrogate give three.
TEST(MockRoutes, Utf8Lossy) {
  EXPECT_EQ(lossy_utf8("plain /é"), "plain /é");
  EXPECT_EQ(lossy_utf8("\xff"), "\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8("a\xe2\x82"), "a\xef\xbf\xbd");                            // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong
  EXPECT_EQ(lossy_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

// Compares the head text for one route after another. The second argument adds "connection: close"
// and the third "connection: keep-alive"; with both false no connection line is written.
TEST(MockServerFraming, ResponseHead) {
  auto table = table_of(json::parse(R"([
    {"method":"GET","path":"/a","status":200,"body":"abc","headers":[["Content-Length","99"],["Transfer-Encoding","chunked"],["x-k","1"],["x-k","2"]]},
    {"method":"GET","path":"/b","status":204,"body":"ignored"},
    {"method":"GET","path":"/c","status":304,"headers":[["etag","\"e\""]]},
    {"method":"GET","path":"/d","status":799,"headers":[["Date","fixed"],["Connection","keep-alive, Close"]]}
  ])"));
  // Fills in an answer by hand, without the handler, so no event is emitted and the status is
  // taken straight from the table.
  auto answer = [&](size_t i) {
    MockAnswer a;
    a.table = table;
    a.matched = i;
    a.status = (*table)[i].status;
    return a;
  };
  std::string a = mock_response_head(answer(0), false, false);
  EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\nx-k: 1\r\nx-k: 2\r\ndate: ", 0), 0u) << a;
  EXPECT_NE(a.find(" GMT\r\ncontent-length: 3\r\n\r\n"), std::string::npos) << a;
  // The route's own Content-Length and Transfer-Encoding are dropped, since they would contradict
  // the three body bytes really sent; the repeated x-k headers stay.
  EXPECT_EQ(a.find("99"), std::string::npos);
  EXPECT_EQ(a.find("chunked"), std::string::npos);

  std::string b = mock_response_head(answer(1), true, false);
  EXPECT_EQ(b.rfind("HTTP/1.1 204 No Content\r\ndate: ", 0), 0u) << b;
  // A 204 has no body, so the configured "ignored" adds no length either.
  EXPECT_EQ(b.find("content-length"), std::string::npos);
  EXPECT_NE(b.find("\r\nconnection: close\r\n\r\n"), std::string::npos);
  EXPECT_FALSE(status_has_body(204));
  EXPECT_FALSE(status_has_body(304));
  EXPECT_TRUE(status_has_body(200));

  std::string c = mock_response_head(answer(2), false, true);
  EXPECT_EQ(c.rfind("HTTP/1.1 304 Not Modified\r\netag: \"e\"\r\ndate: ", 0), 0u) << c;
  EXPECT_NE(c.find("\r\nconnection: keep-alive\r\n\r\n"), std::string::npos);
  EXPECT_EQ(c.find("content-length"), std::string::npos);

  std::string d = mock_response_head(answer(3), true, false);
  // A status without a known reason phrase keeps the space after the number. The route's Date
  // stands in for the generated one, and its Connection header is not copied but gives way to the
  // server's own line.
  EXPECT_EQ(d, "HTTP/1.1 799 \r\nDate: fixed\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
  // The header value is a comma-separated list whose tokens are compared without regard to case,
  // so "keep-alive, Close" asks to close.
  EXPECT_TRUE(headers_ask_close((*table)[3].headers));
  EXPECT_FALSE(headers_ask_close((*table)[0].headers));

  // With matched left unset, the answer uses the fallback's headers and body even though a table
  // is present.
  MockAnswer fallback;
  fallback.table = table;
  fallback.status = 404;
  std::string f = mock_response_head(fallback, false, false);
  EXPECT_EQ(f.rfind("HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\ndate: ", 0), 0u) << f;
  EXPECT_NE(f.find("content-length: 73\r\n"), std::string::npos);
}

// A port already taken has its own code and a message naming the port, so callers can tell it
// apart. The other errors share the code "io" and carry the system's text with its error number;
// the numbers and wording expected here are those of Linux.
TEST(MockServerFraming, BindFailures) {
  namespace err = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    const char* code;
    std::string message;
  } cases[] = {
      {err::address_in_use, "port_in_use", "port 8080 is already in use"},
      {err::access_denied, "io", "Permission denied (os error 13)"},
      {boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category()), "io",
       "Cannot assign requested address (os error 99)"},
      {err::no_descriptors, "io", "Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    // The port is the same in each case, yet it shows up only in the port_in_use message.
    AppError e = mock_bind_error(c.ec, 8080);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
}
