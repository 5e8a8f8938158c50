/*
 * Checks what the engine makes of its input before a request is carried out: first the start-up
 * options from arguments and environment, then single request lines. parse_engine_options returns
 * an outcome whose kind says whether to run, show help or report a usage error. parse_request_line
 * returns a request, or nothing and a message in the caller's string that ends with the position
 * of the fault. The tests cover accepted, refused and blank lines, the bounded length of messages,
 * and the id kept as text.
 */
#include <gtest/gtest.h>

#include "engine/stdio_engine.hpp"

using namespace velkin;

namespace {
// The depth equals levels: nested(2) gives [[]].
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "[";
  for (int i = 0; i < levels; ++i) s += "]";
  return s;
}
}  // namespace

// An argument fault stops the reading, so --bogus before --help is an error, and a bad backend in
// the environment is one even with --help. Arguments win over the environment, and the last
// --data-dir wins. An option takes the next argument as its value whatever it looks like, so
// --data-dir accepts "--secret-backend".
TEST(EngineOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    // nullptr stands for an unset variable and "" for one set to nothing. An empty directory is
    // kept as a value, while an empty backend is refused.
    const char* env_dir;
    const char* env_backend;
    OptionsOutcome::Kind kind;
    std::string error;
    std::optional<std::string> dir;
    std::optional<SecretBackend> backend;
  } cases[] = {
      {{}, nullptr, nullptr, OptionsOutcome::Run, "", std::nullopt, std::nullopt},
      {{"--help"}, nullptr, nullptr, OptionsOutcome::Help, "", std::nullopt, std::nullopt},
      {{"--help=x"}, nullptr, nullptr, OptionsOutcome::Help, "", std::nullopt, std::nullopt},
      {{"-h=x"}, nullptr, nullptr, OptionsOutcome::UsageError, "unknown argument '-h=x'", std::nullopt, std::nullopt},
      {{"--bogus", "--help"},
       nullptr,
       nullptr,
       OptionsOutcome::UsageError,
       "unknown argument '--bogus'",
       std::nullopt,
       std::nullopt},
      {{"--bogus=1"},
       nullptr,
       nullptr,
       OptionsOutcome::UsageError,
       "unknown argument '--bogus'",
       std::nullopt,
       std::nullopt},
      {{"--data-dir"},
       nullptr,
       nullptr,
       OptionsOutcome::UsageError,
       "--data-dir needs a value",
       std::nullopt,
       std::nullopt},
      {{"--data-dir", "--secret-backend"}, nullptr, nullptr, OptionsOutcome::Run, "", "--secret-backend", std::nullopt},
      {{"--data-dir="}, nullptr, nullptr, OptionsOutcome::Run, "", "", std::nullopt},
      {{"--data-dir=a", "--data-dir", "b"}, "env", nullptr, OptionsOutcome::Run, "", "b", std::nullopt},
      {{}, "", nullptr, OptionsOutcome::Run, "", "", std::nullopt},
      {{},
       nullptr,
       "",
       OptionsOutcome::UsageError,
       "unknown secret backend '' (keychain|file|memory)",
       std::nullopt,
       std::nullopt},
      {{"--help"},
       nullptr,
       "Memory",
       OptionsOutcome::UsageError,
       "unknown secret backend 'Memory' (keychain|file|memory)",
       std::nullopt,
       std::nullopt},
      {{"--secret-backend=file"}, nullptr, "memory", OptionsOutcome::Run, "", std::nullopt, SecretBackend::File},
      {{"--secret-backend", "x"},
       nullptr,
       nullptr,
       OptionsOutcome::UsageError,
       "unknown secret backend 'x' (keychain|file|memory)",
       std::nullopt,
       std::nullopt},
      {{"--no-secrets"},
       nullptr,
       nullptr,
       OptionsOutcome::UsageError,
       "unknown argument '--no-secrets'",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_engine_options(c.args, c.env_dir, c.env_backend);
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.error, c.error);
    // The options are compared only for Run; help and usage errors leave them unchecked.
    if (c.kind == OptionsOutcome::Run) {
      EXPECT_EQ(r.options.data_dir.has_value(), c.dir.has_value());
      // A failed EXPECT does not stop the test, so both sides are tested before they are
      // dereferenced.
      if (c.dir && r.options.data_dir) EXPECT_EQ(r.options.data_dir->string(), *c.dir);
      EXPECT_EQ(r.options.backend, c.backend);
    }
  }
}

TEST(RequestLine, AcceptedForms) {
  std::string err;
  // A field with an unknown name, such as `extra`, is ignored.
  auto r = parse_request_line(R"({"id":7,"method":"app.info","params":{"a":1},"extra":true})", err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->method, "app.info");
  EXPECT_EQ(r->params, json::parse(R"({"a":1})"));
  r = parse_request_line(R"({"method":"x"})", err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->id.is_null());
  EXPECT_TRUE(r->params.is_null());
  // The array form is id, method and then params, which may be left out.
  r = parse_request_line(R"(["a","kv.get",{"key":"k"}])", err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->method, "kv.get");
  r = parse_request_line(R"([null,"kv.get"])", err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->params.is_null());
  // params nesting 126 deep: 127 levels with the request object
  r = parse_request_line(R"({"method":"m","params":)" + nested(126) + "}", err);
  EXPECT_TRUE(r) << err;
}

// Repeated fields are refused, as is a second value on the line. An array needs two or three
// elements with a string in second place. nested(127) makes 128 levels with the request object,
// one more than the deepest accepted line.
TEST(RequestLine, RefusedForms) {
  const std::string refused[] = {
      "not json",
      R"({"method":"a"}{"method":"b"})",
      R"({"method":"a"} x)",
      R"("just a string")",
      "42",
      R"({"id":1})",
      R"({"method":5})",
      R"({"method":"a","method":"b"})",
      R"({"id":1,"method":"a","id":2})",
      R"({"method":"a","params":1,"params":2})",
      R"([1])",
      R"([1,2,3])",
      R"([1,"m",null,4])",
      R"({"method":"m","params":)" + nested(127) + "}",
      "{\"method\":\"m\xff\"}",
  };
  for (const auto& line : refused) {
    std::string err;
    EXPECT_FALSE(parse_request_line(line, err)) << line;
    EXPECT_NE(err.find(" at line 1 column "), std::string::npos) << line << " -> " << err;
  }
  std::string err;
  parse_request_line(R"({"id":1,"method":"a","id":2})", err);
  // Column 25 is the closing quote of the second "id", so the fault is reported at the name,
  // before its value is read.
  EXPECT_EQ(err, "duplicate field `id` at line 1 column 25");
}

TEST(RequestLine, BlankLines) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t "));
  EXPECT_TRUE(is_blank_line("\xe2\x80\x83\xc2\xa0"));  // em space, no-break space
  EXPECT_FALSE(is_blank_line(" x "));
  // A byte that is not UTF-8 is not a blank, so such a line is not passed over as empty.
  EXPECT_FALSE(is_blank_line("\xff"));
}

// Lines that once ended the engine: each is refused like any unreadable line,
// with a message of bounded length that still says where the fault is.
TEST(RequestLine, HostileLinesAreRefusedWithShortMessages) {
  const std::string letters(50000, 'a');
  // The bad escape comes after 60000 good characters, so a message quoting everything read so far
  // would be huge.
  const std::string bad_escape_value = std::string(60000, 'x') + "\\q";
  struct Case {
    std::string line;
    std::string message;  // exact, or "" to check only the shape
  } cases[] = {
      {R"({"id":1e400,"method":"app.info"})", "number overflow parsing '1e400' at line 1 column 11"},
      {R"({"id":1,"method":"kv.set","params":[-1e999]})", "number overflow parsing '-1e999' at line 1 column 42"},
      {"\"" + letters, ""},
      {R"({"id":1,"method":"kv.set","params":{"key":"k","value":")" + bad_escape_value + "\"}}", ""},
      // The quoted input comes before "; expected ..." here.
      {"{\"" + std::string(300, 'k') + std::string(1, '\0'), ""},
      // ... and the quoted input holds what looks like that ending.
      {"\"" + std::string(70, 'a') + "'; expected " + std::string(300, 'a') + "\x02", ""},
  };
  for (const auto& c : cases) {
    std::string err;
    // Only the start of the line is printed, to keep a failure readable.
    EXPECT_FALSE(parse_request_line(c.line, err)) << c.line.substr(0, 60);
    if (!c.message.empty()) EXPECT_EQ(err, c.message);
    EXPECT_NE(err.find(" at line 1 column "), std::string::npos) << err.substr(0, 200);
    EXPECT_LT(err.size(), 300u) << err.substr(0, 200);
  }
  std::string err;
  // The opening quote and 50000 letters put the fault at column 50001: the position counts the
  // whole line although the quoted token is cut.
  parse_request_line("\"" + letters, err);
  // The repeated token is cut to 64 bytes, its opening quote included.
  EXPECT_EQ(err, "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" +
                     std::string(63, 'a') + "\u2026' at line 1 column 50001");
}

// The id comes back as the caller wrote it (blanks between tokens dropped).
TEST(RequestLine, IdKeepsItsText) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":18446744073709551616,"method":"m"})", "18446744073709551616"},
      {R"({"id":-0,"method":"m"})", "-0"},
      {R"({"method":"m","id" : 1.50E+2 })", "1.50E+2"},
      {R"({"params":{"id":2},"method":"m","id":"a\/b \u00e9"})", R"("a\/b \u00e9")"},
      {R"({"i\u0064":[1, {"k" : "v w"}],"method":"m"})", R"([1,{"k":"v w"}])"},
      {R"({"method":"m"})", "null"},
      {R"([ 123456789012345678901234567890 , "m"])", "123456789012345678901234567890"},
      {R"([{"a":[]},"m",{"id":3}])", R"({"a":[]})"},
      {"\xEF\xBB\xBF{\"id\":7,\"method\":\"m\"}", "7"},
  };
  for (const auto& [line, id] : cases) {
    std::string err;
    auto r = parse_request_line(line, err);
    // ASSERT ends the test here on failure, since the next line dereferences r.
    ASSERT_TRUE(r) << line << " -> " << err;
    EXPECT_EQ(r->id_text, id) << line;
  }
}
