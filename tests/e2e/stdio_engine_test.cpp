/*
 * Runs the engine binary as a child process and checks its stdio protocol from outside: exit
 * statuses, framing of lines, params checks, stored secrets, and how it treats malformed or very
 * long lines. run_velkin() passes the whole input at once and returns status, output and error
 * text, while Engine keeps a process open for requests and answers in turn; two tests go through a
 * shell instead. Tests have their own temporary folders, and those about persistence finish one
 * engine before starting the next on the same folder. Answers of one-shot runs are matched by id
 * or content, not by position.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "support/engine_process.hpp"

using namespace velkin::test;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test for it is nested, because a
// preprocessor without __has_feature could not parse the call in the same condition.
#define VELKIN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro instead. Should both branches apply, the repeated definition is identical
// and therefore allowed.
#define VELKIN_TEST_ASAN 1
#endif
#ifndef VELKIN_TEST_ASAN
// The macro ends up as 0 or 1 in every build, so code below tests it with #if and not #ifdef.
#define VELKIN_TEST_ASAN 0
#endif

namespace {
const std::string kUsage = "usage: engine [--data-dir DIR] [--secret-backend keychain|file|memory]\n";

// A value of the engine's /proc/PID/status in kB ("VmRSS", "VmHWM").
long status_kb(int pid, const std::string& field) {
  // From a line such as "VmRSS:   5120 kB" the part after the colon is parsed; stol skips the
  // leading blanks and stops before the unit, giving 5120. If the process is gone or the field is
  // absent, the result is -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

std::vector<json> output_lines(const std::string& out) {
  std::vector<json> lines;
  // Only text that ends in a line feed is taken, so an unfinished last line is left out. A line
  // that is not JSON makes parse throw, which fails the test.
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(json::parse(out.substr(pos, nl - pos)));
  return lines;
}
}  // namespace

TEST(StdioEngine, ExitStatusesAndUsageTexts) {
  TempDir dir;
  const std::string d = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    // An empty string and nullopt are different cases: VELKIN_SECRET_BACKEND set to "" is refused
    // as an unknown backend, while HOME given as nullopt is missing altogether.
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::string err;
  } cases[] = {
      {{"--help"}, {}, 0, kUsage},
      {{"-h"}, {}, 0, kUsage},
      {{"--bogus", "--help"}, {}, 3, "engine: unknown argument '--bogus'\n"},
      {{"--data-dir"}, {}, 3, "engine: --data-dir needs a value\n"},
      {{"--data-dir", d},
       {{"VELKIN_SECRET_BACKEND", ""}},
       3,
       "engine: unknown secret backend '' (keychain|file|memory)\n"},
      {{"--secret-backend=vault"}, {}, 3, "engine: unknown secret backend 'vault' (keychain|file|memory)\n"},
      {{}, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}, 3, "engine: HOME is not set\n"},
  };
  // Arguments are judged from left to right, so "--bogus" before "--help" gives status 3 and no
  // usage text. Help and complaints both go to the error stream, leaving standard output for
  // answers.
  for (const auto& c : cases) {
    auto r = run_velkin(c.args, "", c.env);
    // The last case has no arguments, so args[0] may be read only after the check.
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(StdioEngine, EmptyInputCreatesTheStore) {
  TempDir dir;
  // Neither "x" nor "y" exists yet; the engine has to create both levels.
  auto data = dir / "x" / "y";
  auto r = run_velkin({"--data-dir", data.string()}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(data / "velkin.db"));
  EXPECT_FALSE(std::filesystem::exists(data / "master.key"));  // memory backend by default
}

TEST(StdioEngine, StoreThatCannotOpenExitsOne) {
  TempDir dir;
  // The database file gets 300 letters that do not form a database header. The unnamed stream is
  // closed at the end of its statement, so the content is on disk before the engine starts.
  std::filesystem::create_directories(dir / "d");
  { std::ofstream(dir / "d" / "velkin.db") << std::string(300, 'z'); }
  auto r = run_velkin({"--data-dir", (dir / "d").string()}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "engine: failed to open " + (dir / "d").string() + ": db: file is not a database\n");
}

// Runs without --data-dir or a backend, and with HOME inside the temporary folder, so the real
// data of whoever runs the test is not touched.
TEST(StdioEngine, KeychainDefaultWithoutGrantExitsFiveBeforeTheStore) {
  TempDir dir;
  // Default data folder, no session bus: the grant cannot be read.
  auto r = run_velkin({}, "",
                      {{"HOME", dir.path().string()},
                       {"XDG_DATA_HOME", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                       {"XDG_RUNTIME_DIR", std::nullopt}});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(
      r.err,
      "velkin: saved secrets are locked for the command line. Turn on \"Allow the command-line tool and agents to "
      "use saved secrets\" in Velkin (Project settings \xe2\x86\x92 Command line & agents), or run with "
      "--no-secrets.\n");
  // Not even the data folder may exist, which shows that the grant is checked before the store is
  // opened.
  EXPECT_FALSE(std::filesystem::exists(dir / ".local/share/dev.velkin.app"));
}

TEST(StdioEngine, FramingAndExactLines) {
  TempDir dir;
  // Ten lines go in. The first three are blank, the third being just a carriage return, and get no
  // answer; the other seven get one each, including the last, which has no line feed.
  std::string input =
      "\n"
      "   \t\n"
      "\r\n"
      "{\"id\":1,\"method\":\"app.info\"}\r\n"
      "not json\n"
      "{\"method\":\"a\"}{\"method\":\"b\"}\n"
      "[\"arr\",\"nope.method\",{}]\n"
      "{\"method\":\"kv.get\"}\n"
      "\xff\xfe garbage\n"
      "{\"id\":\"last\",\"method\":\"\"}";  // no final line feed
  auto r = run_velkin({"--data-dir", (dir / "d").string()}, input);
  EXPECT_EQ(r.status, 0);
  std::vector<json> lines;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    // Must end the test at once: with nl at npos, nl + 1 would wrap to 0 and the loop would start
    // over for ever.
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
    std::string line = r.out.substr(pos, nl - pos);
    json v = json::parse(line);
    // Parsing and dumping again sorts the keys and drops spaces, so the text is unchanged only if
    // the engine wrote it that way.
    EXPECT_EQ(v.dump(), line) << "compact with sorted keys";
    lines.push_back(v);
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 7u) << r.out;
  int invalid = 0;
  bool info = false, arr = false, noid = false, last = false;
  for (const json& v : lines) {
    // Has to come before the branch for null ids, because a refused line is answered with id null
    // as well.
    if (v.contains("error") && v["error"]["code"] == "invalid_request") {
      ++invalid;
      EXPECT_TRUE(v["id"].is_null());
      EXPECT_NE(v["error"]["message"].get<std::string>().find(" at line 1 column "), std::string::npos);
    } else if (v["id"] == 1) {
      info = true;
      EXPECT_EQ(v["ok"]["version"], "0.1.5");
      EXPECT_EQ(v["ok"]["secretBackend"], "memory");
      EXPECT_EQ(v["ok"]["dataDir"], (dir / "d").string());
      EXPECT_EQ(v["ok"]["dbPath"], (dir / "d" / "velkin.db").string());
    } else if (v["id"] == "arr") {
      arr = true;
      EXPECT_EQ(v.dump(), R"({"error":{"code":"unknown_method","message":"Unknown method 'nope.method'"},"id":"arr"})");
    } else if (v["id"].is_null()) {
      noid = true;  // a request without id is answered with id null
      EXPECT_TRUE(v.contains("error") || v.contains("ok"));
    } else if (v["id"] == "last") {
      last = true;
      // An empty method name is well-formed input and so counts as an unknown method, not as an
      // invalid request.
      EXPECT_EQ(v["error"]["message"], "Unknown method ''");
    }
  }
  // The three are "not json", the line with two objects and the line that starts with bytes that
  // are not UTF-8.
  EXPECT_EQ(invalid, 3);
  EXPECT_TRUE(info && arr && noid && last);
}

TEST(StdioEngine, MethodNamesMatchExactly) {
  TempDir dir;
  Engine e(dir.path());
  // Near misses of a real name: other case, a trailing space, one letter short, one letter long.
  for (const std::string name : {"", "APP.INFO", "app.info ", "app.inf", "app.infoo", "x"}) {
    json err = e.error(name, nullptr);
    EXPECT_EQ(err["code"], "unknown_method");
    EXPECT_EQ(err["message"], "Unknown method '" + name + "'");
  }
  // app.info takes no params, so null, an empty object and an array must all give the same answer.
  json a = e.ok("app.info", nullptr);
  EXPECT_EQ(e.ok("app.info", json::object()), a);
  EXPECT_EQ(e.ok("app.info", json::array({1, 2})), a);
  EXPECT_EQ(e.finish(), 0);
}

TEST(StdioEngine, SecretsSetAndList) {
  TempDir dir;
  Engine e(dir.path());
  EXPECT_EQ(e.ok("secrets.list", {{"projectId", "p"}}), json::array());
  EXPECT_TRUE(
      e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "token"}, {"value", "s3cret"}}).is_null());
  // An empty string is a value and is stored; it does not delete the row as a missing value does.
  EXPECT_TRUE(e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "empty"}, {"value", ""}}).is_null());
  // The same project, owner and key again: the row is replaced, and the list below shows only
  // "s3cret2".
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "token"}, {"value", "s3cret2"}});
  // Keys and values that need escaping come back as they went in.
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o\"/"}, {"key", "tab\t"}, {"value", "a\"b\\c\n\u00e9\x01"}});
  json list = e.ok("secrets.list", {{"projectId", "p"}});
  // Sorting by key makes the comparison independent of the order in which the engine lists the
  // rows.
  std::sort(list.begin(), list.end(), [](const json& a, const json& b) { return a["key"] < b["key"]; });
  EXPECT_EQ(list.dump(),
            R"([{"key":"empty","ownerId":"o","value":""},{"key":"tab\t","ownerId":"o\"/","value":"a\"b\\c\né\u0001"},)"
            R"({"key":"token","ownerId":"o","value":"s3cret2"}])");
  // No "value" at all also deletes. The owner must match too, since this row belongs to another
  // owner than the rest.
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o\"/"}, {"key", "tab\t"}});
  // Anything but a string deletes; deleting a missing row succeeds.
  for (const json& v : {json(nullptr), json(5), json::object()}) {
    // The first pass removes the row; the other two find nothing and must still succeed.
    e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "empty"}, {"value", v}});
  }
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "token"}});
  EXPECT_EQ(e.ok("secrets.list", {{"projectId", "p"}}), json::array());
  // Params are read in order: value, projectId, ownerId, key.
  EXPECT_EQ(e.error("secrets.set", {{"value", "x"}, {"ownerId", "o"}})["message"], "missing string 'projectId'");
  EXPECT_EQ(e.error("secrets.set", {{"projectId", "p"}})["message"], "missing string 'ownerId'");
  EXPECT_EQ(e.error("secrets.list", nullptr)["message"], "missing string 'projectId'");
  EXPECT_EQ(e.finish(), 0);
}

TEST(StdioEngine, SecretsUnderAnotherKeyFailWholeList) {
  TempDir dir;
  {
    // The block ends the first engine before the second opens the same folder.
    Engine e(dir.path());
    e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "a"}, {"value", "1"}});
    EXPECT_EQ(e.finish(), 0);
  }
  Engine e(dir.path());  // memory backend: a new key
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "b"}, {"value", "2"}});
  json err = e.error("secrets.list", {{"projectId", "p"}});
  // Row "b" was written under the current key and could be read, yet row "a" makes the whole call
  // fail. The raw string needs the delimiter x because the message itself contains a closing
  // parenthesis followed by a quote.
  EXPECT_EQ(err.dump(), R"x({"code":"secret","message":"decryption failed (wrong master key?)"})x");
  EXPECT_EQ(e.finish(), 0);
}

TEST(StdioEngine, FileBackendKeepsSecretsAcrossRuns) {
  TempDir dir;
  {
    Engine e(dir.path(), {"--secret-backend", "file"});
    e.ok("secrets.set", {{"projectId", "__global__"}, {"ownerId", "global"}, {"key", "k"}, {"value", "v"}});
    EXPECT_EQ(e.ok("app.info")["secretBackend"], "file");
    EXPECT_EQ(e.finish(), 0);
  }
  // The backend is chosen by environment variable this time and by argument in the first run. Both
  // ways must lead to the same stored key, or the secret could not be read back.
  Engine e(dir.path(), {}, {{"VELKIN_SECRET_BACKEND", "file"}});
  EXPECT_EQ(e.ok("secrets.list", {{"projectId", "__global__"}}).dump(),
            R"([{"key":"k","ownerId":"global","value":"v"}])");
  EXPECT_EQ(e.finish(), 0);
}

TEST(StdioEngine, ManyRequestsAllAnswered) {
  TempDir dir;
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"app.info\"}\n";
  auto r = run_velkin({"--data-dir", dir.path().string()}, input);
  EXPECT_EQ(r.status, 0);
  // A set, because the answers may come in a different order than the requests. Size 2000 means
  // that no id from 0 to 1999 is missing.
  std::set<int> ids;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    ids.insert(json::parse(r.out.substr(pos, nl - pos))["id"].get<int>());
    pos = nl + 1;
  }
  EXPECT_EQ(ids.size(), 2000u);
}

TEST(StdioEngine, DeepParamsLimit) {
  TempDir dir;
  // nest(2) gives "[[]]". The request object itself is one more level, so 126 arrays make a depth
  // of 127, which is accepted, and 127 arrays make 128, which is refused.
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string input = "{\"id\":1,\"method\":\"app.info\",\"params\":" + nest(126) + "}\n" +
                      "{\"id\":2,\"method\":\"app.info\",\"params\":" + nest(127) + "}\n";
  auto r = run_velkin({"--data-dir", dir.path().string()}, input);
  EXPECT_NE(r.out.find("\"id\":1,\"ok\""), std::string::npos);
  EXPECT_NE(r.out.find("\"invalid_request\""), std::string::npos);
  // The refusal carries id null, so the id of the second line must not appear anywhere in the
  // output.
  EXPECT_EQ(r.out.find("\"id\":2"), std::string::npos);
}

TEST(StdioEngine, ClosedStdoutDoesNotCrash) {
  TempDir dir;
  // The reader of the engine's output goes away before the answer is written:
  // the engine still drains its input and exits 0.
  auto script = dir / "run.sh";
  {
    std::ofstream f(script);
    // The last command closes its input and exits during the 0.3 seconds before the request is
    // sent, so the engine writes into a pipe without a reader. PIPESTATUS[1] is the engine's own
    // status, the second command of the pipeline; it exists only in bash, hence the script file.
    f << "#!/bin/bash\n"
         "{ sleep 0.3; printf '{\"id\":1,\"method\":\"app.info\"}\\n'; } | VELKIN_ENGINE_MODE=stdio \"$1\" --data-dir "
         "\"$2\" 2>/dev/null | (exec 0<&-; true)\n"
         "echo \"${PIPESTATUS[1]}\"\n";
  }
  std::string cmd = "bash " + script.string() + " " + VELKIN_BINARY + " " + (dir / "d").string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[64] = {0};
  ASSERT_TRUE(fgets(buf, sizeof buf, p));
  pclose(p);
  // An engine ended by the broken pipe signal would show as 141, that is 128 + 13.
  EXPECT_EQ(std::string(buf), "0\n");
}

// Every method of the table, each called once with params it cannot use: the
// answer shows the name is known and which reader ran first.
TEST(StdioEngine, EveryMethodReadsItsParams) {
  TempDir dir;
  Engine e(dir.path());
  // Builds the expected text in the "code: message" form of the table: missing("id") is
  // "invalid_params: missing string 'id'".
  auto missing = [](const std::string& name) { return "invalid_params: missing string '" + name + "'"; };
  auto null_record = [](const std::string& record) {
    return "invalid_params: invalid type: null, expected struct " + record;
  };
  const json obj = json::object();
  struct Row {
    std::string method;
    json params;
    std::string answer;  // "code: message", or "ok" for a method without params
  } rows[] = {
      {"projects.list", json::array({1}), "ok"},
      {"projects.upsert", nullptr, "invalid_params: missing string field 'id'"},
      {"projects.delete", obj, missing("id")},
      {"environments.list", {{"projectId", 1}}, missing("projectId")},
      {"environments.upsert", nullptr, "invalid_params: missing string field 'id'"},
      {"environments.delete", nullptr, missing("id")},
      {"nodes.list", nullptr, missing("projectId")},
      {"nodes.upsert", obj, "invalid_params: missing string field 'id'"},
      {"nodes.upsertMany", {{"nodes", obj}}, "invalid_params: missing array 'nodes'"},
      {"nodes.delete", nullptr, missing("id")},
      {"bundle.get", nullptr, missing("projectId")},
      {"bundle.put", {{"environments", json::array()}, {"nodes", json::array()}}, "invalid_params: missing 'project'"},
      {"secrets.list", nullptr, missing("projectId")},
      {"secrets.set", {{"value", "v"}}, missing("projectId")},
      {"history.add", nullptr, "invalid_params: missing string field 'id'"},
      {"history.get", nullptr, missing("id")},
      {"history.list", {{"limit", 5}}, missing("projectId")},
      {"history.clear", nullptr, missing("projectId")},
      {"history.prune", {{"olderThanDays", 1}}, missing("projectId")},
      {"kv.get", {{"key", 5}}, missing("key")},
      {"kv.set", {{"value", 1}}, missing("key")},
      {"cookies.list", nullptr, missing("projectId")},
      {"cookies.delete", {{"domain", "d"}}, missing("projectId")},
      {"cookies.clear", nullptr, missing("projectId")},
      {"backup.create", nullptr, missing("path")},
      {"backup.restore", nullptr, missing("path")},
      {"app.info", "x", "ok"},
      {"http.send", nullptr, null_record("WireRequest")},
      {"http.cancel", nullptr, missing("id")},
      {"http.body", nullptr, missing("id")},
      {"http.saveBody", {{"path", "p"}}, missing("id")},
      {"ws.connect", nullptr, null_record("WsConnect")},
      {"ws.send", {{"text", "t"}}, missing("id")},
      {"ws.close", nullptr, missing("id")},
      {"sse.connect", nullptr, null_record("WireRequest")},
      {"sse.close", nullptr, missing("id")},
      {"fs.readText", {{"maxBytes", 1}}, missing("path")},
      {"fs.writeText", {{"text", "t"}}, missing("path")},
      {"fs.scanRepo", nullptr, missing("root")},
      {"fs.readTree", nullptr, missing("dir")},
      {"fs.writeTree", {{"dir", "d"}}, "invalid_params: invalid type: null, expected a sequence"},
      {"git.info", nullptr, null_record("DirParams")},
      {"git.status", nullptr, null_record("DirParams")},
      {"git.fetch", nullptr, null_record("DirParams")},
      {"git.incoming", nullptr, null_record("DirParams")},
      {"git.log", nullptr, null_record("LogParams")},
      {"git.show", nullptr, null_record("ShowParams")},
      {"git.pull", nullptr, null_record("DirParams")},
      {"git.commit", nullptr, null_record("CommitParams")},
      {"git.push", nullptr, null_record("DirParams")},
      {"mock.start", nullptr, null_record("StartParams")},
      {"mock.stop", nullptr, missing("id")},
      {"mock.list", 7, "ok"},
      {"mock.update", nullptr, null_record("UpdateParams")},
  };
  std::set<std::string> names;
  for (const auto& row : rows) names.insert(row.method);
  // A method listed twice would make the set smaller than 54, so this catches a doubled row as
  // well as a dropped one.
  EXPECT_EQ(names.size(), 54u);
  for (const auto& row : rows) {
    // Uses call() and not ok() or error(), because the table mixes methods that succeed with
    // methods that fail.
    json a = e.call(row.method, row.params);
    std::string got = a.contains("ok")
                          ? "ok"
                          : a["error"]["code"].get<std::string>() + ": " + a["error"]["message"].get<std::string>();
    EXPECT_EQ(got, row.answer) << row.method;
  }
  // Params read after the first one, in the order of each row.
  struct Later {
    std::string method;
    json params;
    std::string answer;
  } later[] = {
      {"secrets.set", {{"projectId", "p"}, {"key", "k"}}, missing("ownerId")},
      {"secrets.set", {{"projectId", "p"}, {"ownerId", "o"}}, missing("key")},
      {"bundle.put", {{"project", nullptr}, {"nodes", json::array()}}, "invalid_params: missing array 'environments'"},
      {"bundle.put",
       {{"project", 1}, {"environments", json::array()}, {"secrets", obj}},
       "invalid_params: missing array 'nodes'"},
      {"cookies.delete", {{"projectId", "p"}, {"path", "/"}, {"name", "n"}}, missing("domain")},
      {"cookies.delete", {{"projectId", "p"}, {"domain", "d"}, {"name", "n"}}, missing("path")},
      {"cookies.delete", {{"projectId", "p"}, {"domain", "d"}, {"path", "/"}}, missing("name")},
      {"http.saveBody", {{"id", "i"}}, missing("path")},
      {"ws.send", {{"id", "i"}}, missing("text")},
      {"fs.writeText", {{"path", "p"}}, missing("text")},
      {"fs.writeTree", {{"files", json::array()}, {"prune", true}}, missing("dir")},
  };
  for (const auto& row : later) {
    json err = e.error(row.method, row.params);
    EXPECT_EQ(err["code"].get<std::string>() + ": " + err["message"].get<std::string>(), row.answer) << row.method;
  }
  EXPECT_EQ(e.finish(), 0);
}

TEST(StdioEngine, EmptyDataDirIsTheCurrentFolder) {
  TempDir dir;
  // The binary is started after the cd, so VELKIN_BINARY must not be a relative path. With 2>&1
  // any message on the error stream lands in the compared text and fails the test.
  std::string cmd = "cd '" + dir.path().string() +
                    "' && printf '{\"id\":1,\"method\":\"app.info\"}\\n' | VELKIN_ENGINE_MODE=stdio " + VELKIN_BINARY +
                    " --data-dir= 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // The shell returns the status of the last command in the pipeline, which is the engine.
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, R"({"id":1,"ok":{"dataDir":"","dbPath":"velkin.db","secretBackend":"memory","version":"0.1.5"}})"
                 "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "velkin.db"));
}

// Lines that once ended the engine, each followed by a request that must
// still be answered: the engine refuses the line and reads on.
TEST(StdioEngine, HostileLinesAreRefusedAndReadingGoesOn) {
  TempDir dir;
  // Two numbers beyond the range of a double, one as id and one inside params, then a long string
  // that never closes, and a long value that ends in an invalid escape.
  const std::string hostile[] = {
      R"({"id":1e400,"method":"app.info"})",
      R"({"id":1,"method":"app.info","params":{"n":-1e999}})",
      "\"" + std::string(50000, 'a'),
      R"({"id":1,"method":"kv.set","params":{"key":"k","value":")" + std::string(60000, 'x') + R"(\q"}})",
  };
  std::string input;
  for (size_t i = 0; i < std::size(hostile); ++i)
    input += hostile[i] + "\n{\"id\":" + std::to_string(i) + ",\"method\":\"app.info\"}\n";
  auto r = run_velkin({"--data-dir", dir.path().string()}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<int> answered;
  int refused = 0;
  for (const json& v : output_lines(r.out)) {
    if (v["id"].is_number()) answered.insert(v["id"].get<int>());
    if (v.contains("error") && v["error"]["code"] == "invalid_request") {
      ++refused;
      // Keeps the engine from quoting the refused line in its message, as the last two lines are
      // over 50000 bytes long.
      EXPECT_LT(v["error"]["message"].get<std::string>().size(), 300u);
    }
  }
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(answered, (std::set<int>{0, 1, 2, 3}));
}

TEST(StdioEngine, IdsComeBackAsWritten) {
  TempDir dir;
  // The first id is 2 to the power of 64, one more than an unsigned 64-bit integer holds. A
  // negative zero and 2.50 would lose their spelling if they were converted to numbers and printed
  // again.
  auto r = run_velkin({"--data-dir", dir.path().string()},
                      "{\"id\":18446744073709551616,\"method\":\"nope\"}\n"
                      "{\"id\":-0,\"method\":\"kv.get\",\"params\":{\"key\":\"k\"}}\n"
                      "[ [1, 2.50] , \"kv.get\", {\"key\":\"k\"}]\n");
  EXPECT_EQ(r.status, 0);
  // The raw text is compared, because parsing the answers here would hide just the differences in
  // spelling that matter. Spaces between the elements of an id are not kept: "[1, 2.50]" returns
  // as "[1,2.50]".
  std::set<std::string> lines;
  for (size_t pos = 0, nl; (nl = r.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.insert(r.out.substr(pos, nl - pos));
  EXPECT_EQ(lines,
            (std::set<std::string>{
                R"({"error":{"code":"unknown_method","message":"Unknown method 'nope'"},"id":18446744073709551616})",
                R"({"id":-0,"ok":null})",
                R"({"id":[1,2.50],"ok":null})",
            }));
}

// A line past the limit is refused without being held whole; a large line
// within it is served, and what it took is given back afterwards.
TEST(StdioEngine, LongLinesAreBoundedAndLetGo) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("app.info");
  // Measured after a first answer, so that the memory taken by starting up is part of the base and
  // not counted as growth.
  const long base_kb = status_kb(e.pid(), "VmRSS");
  // 150 << 20 is 157286400 bytes, more than twice the limit of 67108864.
  e.send_line("{\"id\":\"long\",\"method\":\"app.info\",\"params\":\"" + std::string(150 << 20, 'x') + "\"}");
  // A time-out turns into the JSON value null, which fails the comparison below and does not
  // throw. The column expected there, 67108865, is the first byte beyond the limit.
  auto refusal = json::parse(e.read_line(std::chrono::seconds(60)).value_or("null"));
  EXPECT_EQ(refusal, (json{{"error",
                            {{"code", "invalid_request"},
                             {"message", "request line is longer than 67108864 bytes at line 1 column 67108865"}}},
                           {"id", nullptr}}));
  EXPECT_EQ(e.ok("app.info")["version"], "0.1.5");
  // VmHWM is the peak of the resident size, so memory that was taken and already returned still
  // counts. The bound is 512 MiB in kB.
  EXPECT_LT(status_kb(e.pid(), "VmHWM"), 512 * 1024) << "the refused line was held whole";

  // 30 << 20 is 31457280 bytes, less than half the limit, so this line has to be served.
  e.send_line("{\"id\":\"big\",\"method\":\"app.info\",\"params\":[\"" + std::string(30 << 20, 'y') + "\"]}");
  EXPECT_TRUE(e.answer("big", std::chrono::seconds(120)).contains("ok"));
#if !VELKIN_TEST_ASAN
  // What the line took goes back once it is answered. (The sanitizer's
  // allocator keeps freed memory in quarantine.)
  long rss_kb = 0;
  // Memory may be given back some time after the answer, so this waits up to about ten seconds.
  // The margin of 24 MiB is less than the 30 MiB of the line, so a copy still resident on top of
  // the base would exceed it.
  for (int i = 0; i < 100 && (rss_kb = status_kb(e.pid(), "VmRSS")) >= base_kb + 24 * 1024; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(rss_kb, base_kb + 24 * 1024) << "a served large line stays resident";
#else
  (void)base_kb;
#endif
  EXPECT_EQ(e.finish(), 0);
}
