/*
 * Exercises the request history and the key-value store through a running engine, with direct SQL
 * reads to see what was stored. History entries are kept both as a JSON document and as columns,
 * and the tests check that the two agree where the types fit, then cover filters, paging, pruning
 * and a burst of adds. Each history test creates projects p and q first, since an entry with an
 * unknown project is refused. The second project shows that listing, pruning and clearing stay
 * within the one asked for.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/clock.hpp"
#include "store_support.hpp"

using namespace velkin::test;

namespace {

// Builds a complete entry for history.add. A null status leaves the key out altogether, which
// stands for a request that got no response; the callers add an error themselves where they want
// one.
json entry(const std::string& id, const std::string& created, const std::string& method, const std::string& url,
           json status, const std::string& project = "p") {
  json h = {{"id", id},
            {"projectId", project},
            {"environmentId", nullptr},
            {"requestId", "draft"},
            {"createdAt", created},
            {"method", method},
            {"url", url},
            {"durationMs", 5}};
  if (!status.is_null()) h["status"] = status;
  return h;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d["id"]);
  return out;
}

void add_projects(Engine& e) {
  for (const char* id : {"p", "q"}) e.ok("projects.upsert", {{"id", id}, {"name", id}});
}

}  // namespace

TEST(StoreHistory, AddGetAndColumns) {
  TempDir dir;
  Engine e(dir.path());
  add_projects(e);
  // The types are mixed on purpose: requestId is a number, status and durationMs are not integers,
  // and size is negative. The nested keys are out of alphabetical order to show how the document
  // is written.
  json h = {{"id", "h1"},
            {"projectId", "p"},
            {"environmentId", "env"},
            {"requestId", 3},
            {"createdAt", "2024-05-01T10:00:00.000Z"},
            {"method", "POST"},
            {"url", "https://x.test/a"},
            {"status", 200.0},
            {"durationMs", 12.5},
            {"size", -4},
            {"error", nullptr},
            {"request", {{"zeta", 1}, {"alpha", 2}}},
            {"responseHeaders", json::array({json::array({"a", "b"})})}};
  EXPECT_EQ(answer_line(e, "history.add", h), R"({"id":1,"ok":null})");
  Db db(dir / "velkin.db");
  // A column is filled only when the value has its type: 3 as requestId, 200.0 and 12.5 become
  // NULL, while the integer -4 is kept. Columns come back joined by a bar.
  EXPECT_EQ(db.one("SELECT project_id, environment_id, request_id, created_at, method, url, status, duration_ms, size, "
                   "error FROM history"),
            "p|env|NULL|2024-05-01T10:00:00.000Z|POST|https://x.test/a|NULL|NULL|-4|NULL");
  // The document loses nothing that the columns dropped: 200.0 keeps its decimal and requestId
  // stays a number. Keys are sorted at every level, so alpha comes before zeta.
  const std::string stored =
      R"({"createdAt":"2024-05-01T10:00:00.000Z","durationMs":12.5,"environmentId":"env","error":null,"id":"h1","method":"POST",)"
      R"("projectId":"p","request":{"alpha":2,"zeta":1},"requestId":3,"responseHeaders":[["a","b"]],"size":-4,"status":200.0,"url":"https://x.test/a"})";
  EXPECT_EQ(db.one("SELECT data FROM history"), stored);
  EXPECT_EQ(answer_line(e, "history.get", {{"id", "h1"}}), R"({"id":1,"ok":)" + stored + "}");
  // The status class does not match a status that is not an integer.
  EXPECT_EQ(e.ok("history.list", {{"projectId", "p"}, {"status", "2xx"}}), json::array());

  // Replacing by id: one row, the second one.
  e.ok("history.add", entry("h1", "2024-05-02T00:00:00.000Z", "GET", "u2", 404, "q"));
  // The plain columns next to count(*) are well defined only because the table holds a single row.
  // The integer 404 does reach the status column, and nothing of the first entry is left.
  EXPECT_EQ(db.one("SELECT count(*), project_id, status, coalesce(error, 'NULL') FROM history"), "1|q|404|NULL");
  EXPECT_EQ(e.ok("history.get", {{"id", "h1"}})["url"], "u2");

  // When several fields are missing, one is named: the entry with just id and createdAt also lacks
  // method and url, but the answer is about projectId. An array as parameters counts as having no
  // id. Status classes are matched exactly, so 2XX, 1xx and the empty string are errors, unlike an
  // empty method or query, which filter nothing.
  struct Case {
    std::string method;
    json params;
    std::string code, message;
  } cases[] = {
      {"history.get", {{"id", "nope"}}, "not_found", "history entry nope"},
      {"history.get", nullptr, "invalid_params", "missing string 'id'"},
      {"history.add", json::array(), "invalid_params", "missing string field 'id'"},
      {"history.add", {{"id", "x"}, {"createdAt", "t"}}, "invalid_params", "missing string field 'projectId'"},
      {"history.add",
       {{"id", "x"}, {"projectId", "p"}, {"method", "GET"}},
       "invalid_params",
       "missing string field 'createdAt'"},
      {"history.add",
       {{"id", "x"}, {"projectId", "p"}, {"createdAt", "t"}, {"url", "u"}},
       "invalid_params",
       "missing string field 'method'"},
      {"history.add",
       {{"id", "x"}, {"projectId", "p"}, {"createdAt", "t"}, {"method", "GET"}, {"url", 1}},
       "invalid_params",
       "missing string field 'url'"},
      {"history.add", entry("x", "t", "GET", "u", nullptr, "no project"), "db", "FOREIGN KEY constraint failed"},
      {"history.list", {{"projectId", "p"}, {"status", ""}}, "invalid_params", "unknown status class ''"},
      {"history.list", {{"projectId", "p"}, {"status", "2XX"}}, "invalid_params", "unknown status class '2XX'"},
      {"history.list", {{"projectId", "p"}, {"status", "1xx"}}, "invalid_params", "unknown status class '1xx'"},
      {"history.list", {{"status", "2xx"}}, "invalid_params", "missing string 'projectId'"},
      {"history.clear", nullptr, "invalid_params", "missing string 'projectId'"},
  };
  for (const auto& c : cases) {
    json err = e.error(c.method, c.params);
    EXPECT_EQ(err["code"], c.code) << c.method << " " << c.params.dump();
    EXPECT_EQ(err["message"], c.message) << c.method << " " << c.params.dump();
  }
}

TEST(StoreHistory, ListFiltersAndPages) {
  TempDir dir;
  Engine e(dir.path());
  add_projects(e);
  // Times rise from a to g, so the full list must come back reversed, newest first. Entry g
  // belongs to q and must not show up in any result.
  json entries = {
      entry("a", "2024-01-01T00:00:01.000Z", "GET", "https://api.test/items?off=50%", 200),
      entry("b", "2024-01-01T00:00:02.000Z", "get", "https://API.test/a_b", 299),
      entry("c", "2024-01-01T00:00:03.000Z", "POST", "https://x.test/axb", 300),
      entry("d", "2024-01-01T00:00:04.000Z", "DELETE", "https://x.test/c:\\dir", 404),
      entry("e", "2024-01-01T00:00:05.000Z", "PATCH", "https://x.test/500", 503),
      entry("f", "2024-01-01T00:00:06.000Z", "GET", "https://x.test/down", nullptr),
      entry("g", "2024-01-01T00:00:07.000Z", "GET", "https://x.test/other", 200, "q"),
  };
  // Entry e now has both a status of 503 and an error, so it is found under 5xx and under error.
  // Entry f has an error and no status, so just the error class finds it.
  entries[4]["error"] = "upstream";
  entries[5]["error"] = "Connection refused";
  for (const auto& h : entries) e.ok("history.add", h);

  // The query is a plain substring without regard to case: %, _ and the backslash stand for
  // themselves, so _ finds b alone and not every entry. It looks at the method too, as ATC finds
  // the PATCH entry, whose url does not contain it. The filters combine, so GET with x.test leaves
  // f.
  struct Case {
    json params;
    std::vector<std::string> want;
  } cases[] = {
      {json::object(), {"f", "e", "d", "c", "b", "a"}},
      {{{"query", "50%"}}, {"a"}},
      {{{"query", "%"}}, {"a"}},
      {{{"query", "a_b"}}, {"b"}},
      {{{"query", "_"}}, {"b"}},
      {{{"query", "c:\\"}}, {"d"}},
      {{{"query", "\\"}}, {"d"}},
      {{{"query", "api"}}, {"b", "a"}},
      {{{"query", "ATC"}}, {"e"}},
      {{{"query", ""}}, {"f", "e", "d", "c", "b", "a"}},
      {{{"query", "' OR 1=1 --"}}, {}},
      {{{"method", "get"}}, {"f", "b", "a"}},
      {{{"method", ""}}, {"f", "e", "d", "c", "b", "a"}},
      {{{"method", "GET"}, {"query", "x.test"}}, {"f"}},
      {{{"status", "2xx"}}, {"b", "a"}},
      {{{"status", "3xx"}}, {"c"}},
      {{{"status", "4xx"}}, {"d"}},
      {{{"status", "5xx"}}, {"e"}},
      {{{"status", "error"}}, {"f", "e"}},
      {{{"status", "error"}, {"query", "500"}}, {"e"}},
      {{{"limit", 2}}, {"f", "e"}},
      {{{"limit", 2}, {"offset", 2}}, {"d", "c"}},
      {{{"limit", 0}}, {}},
      {{{"limit", -1}, {"offset", 4}}, {"b", "a"}},
      {{{"limit", 2.5}}, {"f", "e", "d", "c", "b", "a"}},
      {{{"limit", "2"}, {"offset", -3}}, {"f", "e", "d", "c", "b", "a"}},
      {{{"offset", 99}}, {}},
  };
  for (auto c : cases) {
    json params = c.params;
    params["projectId"] = "p";
    // For paging, limit 2 with offset 2 skips f and e and gives d and c. A limit of -1 means no
    // limit, so offset 4 leaves b and a. A limit that is not an integer is ignored, and a negative
    // offset starts at the beginning.
    EXPECT_EQ(ids(e.ok("history.list", params)), c.want) << params.dump();
  }
}

TEST(StoreHistory, PruneAndClear) {
  TempDir dir;
  Engine e(dir.path());
  add_projects(e);
  // A day in milliseconds. The 64-bit type is needed because 31 days already exceed the range of a
  // 32-bit int.
  const int64_t day = 86400000, now = velkin::now_ms();
  auto at = [&](int64_t ms) { return velkin::rfc3339_millis(ms); };
  // The two entries lie one day on either side of 30 days.
  e.ok("history.add", entry("old", at(now - 31 * day), "GET", "u", 200));
  e.ok("history.add", entry("recent", at(now - 29 * day), "GET", "u", 200));
  e.ok("history.add", entry("future", "2999-01-01T00:00:00.000Z", "GET", "u", 200));
  e.ok("history.add", entry("other", at(now - 40 * day), "GET", "u", 200, "q"));

  EXPECT_EQ(e.error("history.prune", {{"olderThanDays", 0}})["message"], "missing string 'projectId'");
  // The text 1 is not taken as a number and the default age applies. With one day, the entry of 29
  // days would have gone too and the count would be 2.
  EXPECT_EQ(answer_line(e, "history.prune", {{"projectId", "p"}, {"olderThanDays", "1"}}),
            R"({"id":1,"ok":{"removed":1}})");
  EXPECT_EQ(ids(e.ok("history.list", {{"projectId", "p"}})), (std::vector<std::string>{"future", "recent"}));
  // The entry of 31 days is already gone, and 29 days is not old enough.
  EXPECT_EQ(e.ok("history.prune", {{"projectId", "p"}, {"olderThanDays", 30}}), json({{"removed", 0}}));
  // Zero days puts the cutoff at the present, which takes recent and leaves future.
  EXPECT_EQ(e.ok("history.prune", {{"projectId", "p"}, {"olderThanDays", 0}}), json({{"removed", 1}}));
  // A negative age moves the cutoff forward: 400000 days are about 1095 years, well past 2999.
  EXPECT_EQ(e.ok("history.prune", {{"projectId", "p"}, {"olderThanDays", -400000}}), json({{"removed", 1}}));
  // A cutoff beyond the year 9999 is held at its last instant.
  EXPECT_EQ(e.ok("history.prune", {{"projectId", "q"}, {"olderThanDays", INT64_MIN}}), json({{"removed", 1}}));
  // Project q is already empty here, so this checks that the largest day count gets a normal
  // answer.
  EXPECT_EQ(e.ok("history.prune", {{"projectId", "q"}, {"olderThanDays", INT64_MAX}}), json({{"removed", 0}}));

  // The creation time is stored as given; t is accepted although it is not a date.
  e.ok("history.add", entry("x", "t", "GET", "u", 200));
  e.ok("history.add", entry("y", "t", "GET", "u", 200, "q"));
  EXPECT_EQ(answer_line(e, "history.clear", {{"projectId", "p"}}), R"({"id":1,"ok":null})");
  EXPECT_EQ(ids(e.ok("history.list", {{"projectId", "p"}})), std::vector<std::string>{});
  EXPECT_EQ(ids(e.ok("history.list", {{"projectId", "q"}})), std::vector<std::string>{"y"});
}

// Adds that arrive together are committed together: each is answered, and
// one that fails answers its own error while the others land.
TEST(StoreHistory, AddsSentTogetherAreEachAnsweredAndAFailureStaysAlone) {
  TempDir dir;
  Engine e(dir.path());
  add_projects(e);
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    // Entry 17 names a project that does not exist, so its insert breaks the foreign key in the
    // middle of the batch.
    json h = entry("t" + std::to_string(i), "2024-05-01T10:00:00.000Z", "GET", "u", 200, i == 17 ? "nope" : "p");
    lines += json{{"id", i}, {"method", "history.add"}, {"params", h}}.dump() + "\n";
  }
  // Drops the last newline and leaves the end of the final request to send_line.
  lines.pop_back();
  e.send_line(lines);
  // Keyed by request id, so the answers may arrive in any order. A repeated id would overwrite its
  // entry and make the size check below fail.
  std::map<int, json> answers;
  for (int i = 0; i < 40; ++i) {
    auto line = e.read_line();
    // Must stop the test here, since the next line dereferences the value.
    ASSERT_TRUE(line);
    json a = json::parse(*line);
    answers[a["id"].get<int>()] = a;
  }
  ASSERT_EQ(answers.size(), 40u);
  for (const auto& [id, a] : answers) {
    // The dump sorts its keys, so error comes before id and id before ok.
    std::string want = id == 17 ? R"({"error":{"code":"db","message":"FOREIGN KEY constraint failed"},"id":17})"
                                : "{\"id\":" + std::to_string(id) + ",\"ok\":null}";
    EXPECT_EQ(a.dump(), want);
  }
  // All but entry 17 are stored.
  EXPECT_EQ(e.ok("history.list", {{"projectId", "p"}}).size(), 39u);
  EXPECT_EQ(e.error("history.get", {{"id", "t17"}})["code"], "not_found");
}

TEST(StoreKeyValue, SetGetDelete) {
  TempDir dir;
  Engine e(dir.path());
  // An unknown key is answered with null and not with an error, unlike history.get.
  EXPECT_EQ(answer_line(e, "kv.get", {{"key", "missing"}}), R"({"id":1,"ok":null})");
  // False, zero and the empty values must be stored like the rest; just null or an absent value
  // removes a key, as shown further down.
  for (const json& v :
       {json(false), json(0), json(""), json::array(), json::object(), json({{"b", 1}, {"a", {1, 2}}}), json(1.5)}) {
    EXPECT_TRUE(e.ok("kv.set", {{"key", "k"}, {"value", v}}).is_null());
    EXPECT_EQ(e.ok("kv.get", {{"key", "k"}}), v) << v.dump();
  }
  EXPECT_EQ(answer_line(e, "kv.get", {{"key", "k"}}), R"({"id":1,"ok":1.5})");
  // Written back compactly with sorted keys, nested ones included, in the answer and in the table
  // alike.
  e.ok("kv.set", {{"key", "obj"}, {"value", json::parse(R"({"z": 1, "a": {"y": 2, "b": 3}})")}});
  EXPECT_EQ(answer_line(e, "kv.get", {{"key", "obj"}}), R"({"id":1,"ok":{"a":{"b":3,"y":2},"z":1}})");
  Db db(dir / "velkin.db", true);
  EXPECT_EQ(db.one("SELECT value FROM kv WHERE key = 'obj'"), R"({"a":{"b":3,"y":2},"z":1})");

  // Leaving out the value and passing null both delete the row, so the table ends up empty.
  e.ok("kv.set", {{"key", "k"}});
  e.ok("kv.set", {{"key", "obj"}, {"value", nullptr}});
  EXPECT_EQ(db.one("SELECT count(*) FROM kv"), "0");
  EXPECT_TRUE(e.ok("kv.get", {{"key", "k"}}).is_null());

  // No parameters, no key and a key that is not a string all give the same error.
  for (const json& p : {json(nullptr), json::object(), json({{"key", 5}})}) {
    json err = e.error("kv.get", p);
    EXPECT_EQ(err, json({{"code", "invalid_params"}, {"message", "missing string 'key'"}}));
  }
  EXPECT_EQ(e.error("kv.set", {{"value", 1}})["message"], "missing string 'key'");

  // A stored text that is not JSON names where the reader stopped.
  EXPECT_EQ(db.exec("INSERT INTO kv VALUES ('bad', '{\"a\": 1,\n  oops}')"), "");
  json err = e.error("kv.get", {{"key", "bad"}});
  EXPECT_EQ(err["code"], "invalid_params");
  // The stored text has a real newline after the comma. Two spaces precede oops on the second
  // line, so its first letter is at column 3.
  EXPECT_NE(err["message"].get<std::string>().find(" at line 2 column 3"), std::string::npos) << err.dump();
}
