/*
 * Checks how errors are built and worded, how JSON text is parsed and printed, how request
 * parameters are read, which methods the dispatch table holds, and what releasing the application
 * state does to its mock servers. Failing parameter readers throw AppError, and the tests compare
 * its code or message word for word, so rewording an error means changing the expectation too. The
 * tests share no state. The last one opens real sockets: it starts two servers through the
 * registry, drops the state and polls their ports until they refuse.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/app_error.hpp"
#include "engine/method_table.hpp"
#include "base/json_text.hpp"
#include "base/params.hpp"
#include "dispatch/runtime.hpp"
#include "mock/mock_params.hpp"
#include "support/engine_process.hpp"

using namespace velkin;

TEST(AppError, TextAndJsonForms) {
  EXPECT_EQ(format_app_error(AppError("db", "boom")), "db: boom");
  // An empty message keeps the separator, so the text form ends in a colon and a blank.
  EXPECT_EQ(format_app_error(AppError("io", "")), "io: ");
  EXPECT_EQ(dump_json(app_error_to_json(AppError("io", ""))), R"({"code":"io","message":""})");
}

TEST(AppError, Conversions) {
  AppError io = app_error_from_errno(ENOENT);
  EXPECT_EQ(io.code, "io");
  // The text is the system's wording for ENOENT followed by its number, which is 2 on Linux.
  EXPECT_EQ(io.message, "No such file or directory (os error 2)");
  EXPECT_EQ(app_error_from_db("disk I/O error").code, "db");
  // The position suffix appears when a line and column are passed and is left out otherwise.
  EXPECT_EQ(app_error_from_json("expected value").message, "expected value");
  EXPECT_EQ(app_error_from_json("expected value", 1, 4).message, "expected value at line 1 column 4");
}

TEST(JsonText, ParseErrorsCarryPosition) {
  JsonSyntaxError e;
  EXPECT_FALSE(parse_json_text("{\"a\": tru}", e));
  EXPECT_EQ(e.line, 1u);
  EXPECT_GT(e.column, 0u);
  EXPECT_NE(e.text().find(" at line 1 column "), std::string::npos);
  // A second value after a complete one is an error. It stands after the line break, so the line
  // must come out as 2, replacing the 1 that the previous call left in the same object.
  EXPECT_FALSE(parse_json_text("{}\n{}", e));
  EXPECT_EQ(e.line, 2u);
  EXPECT_TRUE(parse_json_text(" [1, 2] ", e));
}

TEST(JsonText, DumpSortsKeysCompactly) {
  json v = json::parse(R"({"b":1,"a":{"d":[1,2],"c":null},"B":"é"})");
  // Keys sort by byte value at each level, so "B" (0x42) comes before "a" (0x61). The accented
  // letter stays as UTF-8 and is not turned into an escape.
  EXPECT_EQ(dump_json(v), R"({"B":"é","a":{"c":null,"d":[1,2]},"b":1})");
}

TEST(Params, RequiredAndOptionalReaders) {
  json p = json::parse(R"({"s":"x","n":5,"neg":-3,"f":2.5,"big":18446744073709551615,"arr":[1]})");
  EXPECT_EQ(required_str_param(p, "s"), "x");
  // Null, an object without the key, a value of the wrong type and an array that merely contains
  // the word "key" must all give the same error.
  for (const json& params : {json(nullptr), json::object(), json::parse(R"({"key":5})"), json::array({"key"})}) {
    try {
      required_str_param(params, "key");
      // Reached when nothing was thrown; without it a reader that accepts bad input would pass
      // unnoticed.
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "invalid_params");
      EXPECT_EQ(e.message, "missing string 'key'");
    }
  }
  EXPECT_THROW(required_array_param(p, "s"), AppError);
  EXPECT_EQ(required_array_param(p, "arr"), json::array({1}));
  EXPECT_EQ(optional_str_param(p, "n"), std::nullopt);
  EXPECT_EQ(optional_i64_param(p, "n"), 5);
  EXPECT_EQ(optional_i64_param(p, "neg"), -3);
  // A fraction is treated as absent, not cut down to 2.
  EXPECT_EQ(optional_i64_param(p, "f"), std::nullopt);
  // The value is 2^64 - 1, beyond the signed range. It must come back as absent and not wrap to
  // -1, while the unsigned reader below returns it whole.
  EXPECT_EQ(optional_i64_param(p, "big"), std::nullopt);
  EXPECT_EQ(optional_i64_param(p, "s"), std::nullopt);
  EXPECT_EQ(optional_u64_param(p, "neg"), std::nullopt);
  EXPECT_EQ(optional_u64_param(p, "big"), 18446744073709551615ull);
  EXPECT_EQ(optional_u64_param(p, "f"), std::nullopt);
  try {
    // An array has no fields, so it fails like an object that lacks the field. The wording here is
    // "missing string field", unlike the parameter reader's "missing string".
    required_str_field(json::array(), "id");
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message, "missing string field 'id'");
  }
}

TEST(Params, StringPairs) {
  // Pairs keep their order and repeated names both stay, which a map would not allow.
  EXPECT_EQ(read_string_pairs(json::parse(R"([["a","1"],["a","2"]])")), (StringPairs{{"a", "1"}, {"a", "2"}}));
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"a":"b"})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected a tuple of size 2"},
      {R"([[]])", "invalid length 0, expected a tuple of size 2"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([["a","b","c"]])", "invalid length 3, expected fewer elements in array"},
      {R"([["a",1]])", "invalid type: integer `1`, expected a string"},
      {R"([[null,"b"]])", "invalid type: null, expected a string"},
  };
  // The table goes from the outer value inwards: not a list, an element that is not a list, a pair
  // of the wrong length, then a member that is not a string.
  for (const auto& c : cases) {
    try {
      read_string_pairs(json::parse(c.input));
      ADD_FAILURE() << c.input;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "invalid_params");
      EXPECT_EQ(e.message, c.message) << c.input;
    }
  }
}

TEST(DispatchTable, HoldsExactlyTheMethods) {
  const char* names[] = {"projects.list",
                         "projects.upsert",
                         "projects.delete",
                         "environments.list",
                         "environments.upsert",
                         "environments.delete",
                         "nodes.list",
                         "nodes.upsert",
                         "nodes.upsertMany",
                         "nodes.delete",
                         "bundle.get",
                         "bundle.put",
                         "secrets.list",
                         "secrets.set",
                         "history.add",
                         "history.get",
                         "history.list",
                         "history.clear",
                         "history.prune",
                         "kv.get",
                         "kv.set",
                         "cookies.list",
                         "cookies.delete",
                         "cookies.clear",
                         "backup.create",
                         "backup.restore",
                         "app.info",
                         "http.send",
                         "http.cancel",
                         "http.body",
                         "http.saveBody",
                         "ws.connect",
                         "ws.send",
                         "ws.close",
                         "sse.connect",
                         "sse.close",
                         "fs.readText",
                         "fs.writeText",
                         "fs.scanRepo",
                         "fs.readTree",
                         "fs.writeTree",
                         "git.info",
                         "git.status",
                         "git.fetch",
                         "git.incoming",
                         "git.log",
                         "git.show",
                         "git.pull",
                         "git.commit",
                         "git.push",
                         "mock.start",
                         "mock.stop",
                         "mock.list",
                         "mock.update"};
  for (const char* name : names) EXPECT_NE(method_table().find(name), nullptr) << name;
  // Every listed name was found above, so equal sizes rule out extra methods, as long as the list
  // itself names none twice.
  EXPECT_EQ(method_table().size(), std::size(names));
  EXPECT_EQ(std::size(names), 54u);
}

namespace {
// Makes one blocking connection attempt to the loopback address, so the io_context never has to
// run. The socket closes on return.
bool accepts_connections(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}
struct QuietSink : EventSink {
  void emit(json) override {}
};
}  // namespace

// The runtime is declared first and so destroyed last, after the state, the sink and the folder.
TEST(DispatchState, ReleaseStopsEveryMockServer) {
  Runtime runtime(2);
  velkin::test::TempDir dir;
  auto sink = std::make_shared<QuietSink>();
  auto state = AppState::open(dir / "data", SecretBackend::Memory, sink);
  std::vector<uint16_t> ports;
  for (const char* id : {"a", "b"}) {
    json started =
        state->mock_registry->start(StartParams::from_json({{"id", id}, {"port", 0}, {"routes", json::array()}}), sink);
    // The servers are asked for port 0, which lets the system pick a free one; the real number has
    // to be read from the reply.
    ports.push_back(started["port"].get<uint16_t>());
  }
  for (uint16_t port : ports) EXPECT_TRUE(accepts_connections(port));
  state.reset();
  for (uint16_t port : ports) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A port may take a moment to close after the state is dropped. The loop ends at the first
    // refusal or after 30 seconds, and the check after it gives the verdict.
    while (accepts_connections(port) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(accepts_connections(port)) << port;
  }
}
