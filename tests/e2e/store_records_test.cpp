/*
 * Drives the engine's record store from outside: tests start an engine on a fresh temporary
 * directory, send it requests by method name and compare the answers. A second SQLite connection
 * to `velkin.db` then shows what the answers can't: typed columns, NULLs, rows that cascaded away
 * and text that must not be on disk. That connection is opened after the engine has answered at
 * least one request, because it can't create the file itself. Small builders supply the documents,
 * and a project has to be stored before the environments and nodes that name it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "store_support.hpp"

using namespace velkin::test;

namespace {

json project(const std::string& id, const std::string& name, json sort = 0) {
  return {{"id", id}, {"name", name}, {"sort", sort}, {"data", {{"variables", json::array()}}}};
}
// `parent` is json so that `nullptr` can stand for a root node. The name repeats the id, which
// means a test that needs a missing name or kind has to erase the key afterwards.
json node(const std::string& id, const std::string& pid, json parent, const std::string& kind, json sort = 1) {
  return {{"id", id},   {"projectId", pid}, {"parentId", parent},    {"kind", kind},
          {"name", id}, {"sort", sort},     {"data", json::object()}};
}
// Variables sit at the top level of an environment, unlike projects and nodes, which keep theirs
// under `data`. The blanking of secrets follows this difference, so the two shapes can't be
// swapped.
json env(const std::string& id, const std::string& pid, json vars = json::array()) {
  return {{"id", id}, {"projectId", pid}, {"name", id}, {"kind", "development"}, {"sort", 0}, {"variables", vars}};
}
// Keeps the order of the answer, so comparing the result checks the sort order as well as which
// rows came back.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d["id"]);
  return out;
}

}  // namespace

TEST(StoreRecords, ProjectUpsertBlanksSecretsAndCopiesColumns) {
  TempDir dir;
  Engine e(dir.path());
  // Mixes wrong types with right ones on purpose: `sort` is a string, `updatedAt` a number, one
  // `secret` flag is the string "true", and one variable is not an object. None of it may be
  // refused, and the document has to keep each of these values as given.
  json p = {{"id", "p1"},
            {"name", "Shop"},
            {"sort", "3"},
            {"createdAt", "2024-01-01T00:00:00.000Z"},
            {"updatedAt", 5},
            {"variables", {{{"key", "top"}, {"value", "kept"}, {"secret", true}}}},
            {"data",
             {{"variables",
               {{{"key", "a"}, {"value", "s3cret"}, {"secret", true}},
                {{"key", "b"}, {"secret", true}},
                {{"key", "c"}, {"value", "plain"}, {"secret", "true"}},
                {{"key", "d"}, {"value", "plain"}, {"secret", false}},
                "not a row"}}}}};
  // Expected text with keys in alphabetical order at each level. Only a boolean `secret: true`
  // inside `data.variables` blanks a value: "a" loses "s3cret", "b" gains an empty value it never
  // had, while "c" with the string "true" and the top-level "top" keep theirs.
  const std::string stored =
      R"({"createdAt":"2024-01-01T00:00:00.000Z","data":{"variables":[{"key":"a","secret":true,"value":""},{"key":"b","secret":true,"value":""},)"
      R"({"key":"c","secret":"true","value":"plain"},{"key":"d","secret":false,"value":"plain"},"not a row"]},"id":"p1","name":"Shop","sort":"3",)"
      R"("updatedAt":5,"variables":[{"key":"top","secret":true,"value":"kept"}]})";
  // Compares the raw line rather than parsed json, so key order and number format count too. The
  // upsert and the later list must give the same document.
  EXPECT_EQ(answer_line(e, "projects.upsert", p), R"({"id":1,"ok":)" + stored + "}");
  EXPECT_EQ(answer_line(e, "projects.list", nullptr), R"({"id":1,"ok":[)" + stored + "]}");

  Db db(dir / "velkin.db");
  // Columns are stricter than the document: the string "3" becomes sort 0.0 and the number 5
  // becomes a NULL `updated_at`, though both stay unchanged in `data`.
  EXPECT_EQ(db.one("SELECT id, name, sort, created_at, updated_at FROM projects"),
            "p1|Shop|0.0|2024-01-01T00:00:00.000Z|NULL");
  EXPECT_EQ(db.one("SELECT data FROM projects"), stored);

  // An update in place: created_at goes when the document no longer has it,
  // and the project's other rows stay (no delete and re-insert).
  e.ok("environments.upsert", env("e1", "p1"));
  p.erase("createdAt");
  e.ok("projects.upsert", p);
  EXPECT_EQ(db.one("SELECT created_at FROM projects"), "NULL");
  EXPECT_EQ(db.one("SELECT count(*) FROM environments"), "1");

  // Order: sort, then name in byte order.
  e.ok("projects.upsert", project("p2", "beta", -1.5));
  e.ok("projects.upsert", project("p3", "Zed", 0));
  e.ok("projects.upsert", project("p4", "alpha", 0));
  // p2 leads with -1.5. The other three tie at 0, since p1's string "3" counts as 0 in the column,
  // so the names decide: "Shop", "Zed", "alpha", with upper case before lower case in byte order.
  // The array passed as params has no effect on the list.
  EXPECT_EQ(ids(e.ok("projects.list", json::array({1}))), (std::vector<std::string>{"p2", "p1", "p3", "p4"}));
}

// Pins the error code and exact message for each bad request, and through them the order of the
// checks. A value of the wrong type, such as a numeric name, is reported just like a missing one.
TEST(StoreRecords, ParamsAndRequiredFields) {
  TempDir dir;
  Engine e(dir.path());
  // Project "p" has to exist, so that the node cases fail on the missing field and not on the
  // foreign key.
  e.ok("projects.upsert", project("p", "P"));
  // The `bundle.put` rows each supply one more part than the row before: first `project` is asked
  // for, then `environments`, then `nodes`. A null project passes the presence check and fails
  // later for lacking an id. A secret that has a key and value but no owner is an error, whereas
  // one without a value is skipped, as the Bundles test shows.
  struct Case {
    std::string method;
    json params;
    std::string code, message;
  } cases[] = {
      {"projects.upsert", json::array({1}), "invalid_params", "missing string field 'id'"},
      {"projects.upsert", nullptr, "invalid_params", "missing string field 'id'"},
      {"projects.upsert", {{"id", "x"}, {"name", 7}}, "invalid_params", "missing string field 'name'"},
      {"environments.upsert", {{"id", "x"}, {"name", "n"}}, "invalid_params", "missing string field 'projectId'"},
      {"environments.upsert",
       {{"id", "x"}, {"projectId", "none"}, {"name", "n"}},
       "db",
       "FOREIGN KEY constraint failed"},
      {"nodes.upsert",
       {{"id", "x"}, {"projectId", "p"}, {"name", "n"}},
       "invalid_params",
       "missing string field 'kind'"},
      {"nodes.upsert",
       {{"id", "x"}, {"projectId", "p"}, {"kind", "request"}},
       "invalid_params",
       "missing string field 'name'"},
      {"projects.delete", json::object(), "invalid_params", "missing string 'id'"},
      {"environments.list", {{"projectId", 1}}, "invalid_params", "missing string 'projectId'"},
      {"nodes.upsertMany", {{"nodes", json::object()}}, "invalid_params", "missing array 'nodes'"},
      {"nodes.delete", nullptr, "invalid_params", "missing string 'id'"},
      {"bundle.get", nullptr, "invalid_params", "missing string 'projectId'"},
      {"bundle.put",
       {{"environments", json::array()}, {"nodes", json::array()}},
       "invalid_params",
       "missing 'project'"},
      {"bundle.put",
       {{"project", nullptr}, {"nodes", json::array()}},
       "invalid_params",
       "missing array 'environments'"},
      {"bundle.put",
       {{"project", nullptr}, {"environments", json::array()}},
       "invalid_params",
       "missing array 'nodes'"},
      {"bundle.put",
       {{"project", nullptr}, {"environments", json::array()}, {"nodes", json::array()}},
       "invalid_params",
       "missing string field 'id'"},
      {"bundle.put",
       {{"project", project("p", "P")},
        {"secrets", {{{"key", "k"}, {"value", "v"}}}},
        {"environments", json::array()},
        {"nodes", json::array()}},
       "invalid_params",
       "missing string 'ownerId'"},
  };
  for (const auto& c : cases) {
    json err = e.error(c.method, c.params);
    EXPECT_EQ(err["code"], c.code) << c.method << " " << c.params.dump();
    EXPECT_EQ(err["message"], c.message) << c.method << " " << c.params.dump();
  }
  Db db(dir / "velkin.db");
  // The counts are strings, so `+` joins them: "000" means that all three tables are empty, and a
  // result such as "010" would point at nodes.
  EXPECT_EQ(db.one("SELECT count(*) FROM environments") + db.one("SELECT count(*) FROM nodes") +
                db.one("SELECT count(*) FROM secrets"),
            "000");
}

TEST(StoreRecords, EnvironmentsAndNodes) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", project("p", "P"));
  e.ok("projects.upsert", project("q", "Q"));

  // Top-level variables are blanked; data.variables are not.
  json en = env("e1", "p", {{{"key", "k"}, {"value", "v"}, {"secret", true}}, 3});
  en["data"] = {{"variables", {{{"key", "k"}, {"value", "v"}, {"secret", true}}}}};
  // The upsert answers the document as stored, with the secret already blanked, and the list below
  // must return that same document. The bare 3 among the variables shows that entries which aren't
  // objects pass through untouched.
  json stored = e.ok("environments.upsert", en);
  EXPECT_EQ(stored["variables"][0]["value"], "");
  EXPECT_EQ(stored["variables"][1], 3);
  EXPECT_EQ(stored["data"]["variables"][0]["value"], "v");
  EXPECT_EQ(e.ok("environments.list", {{"projectId", "p"}}), json::array({stored}));
  e.ok("environments.upsert", env("e2", "p"));
  // Both environments own a secret under the same key, so the single secret left after the delete
  // shows that removal goes by owner and not by key.
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "e1"}, {"key", "k"}, {"value", "1"}});
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "e2"}, {"key", "k"}, {"value", "2"}});
  EXPECT_TRUE(e.ok("environments.delete", {{"id", "e1"}}).is_null());
  EXPECT_EQ(ids(e.ok("environments.list", {{"projectId", "p"}})), (std::vector<std::string>{"e2"}));
  EXPECT_EQ(e.ok("secrets.list", {{"projectId", "p"}}).size(), 1u);

  // Columns of a node; a missing parent is accepted.
  json n = node("r", "p", "nowhere", "request", 2.5);
  n["updatedAt"] = "u";
  n["data"] = {{"variables", {{{"key", "x"}, {"value", "hide"}, {"secret", true}}}}};
  // For nodes it is `data.variables` that gets blanked, the opposite of the environment case
  // above.
  EXPECT_EQ(e.ok("nodes.upsert", n)["data"]["variables"][0]["value"], "");
  Db db(dir / "velkin.db");
  EXPECT_EQ(db.one("SELECT project_id, parent_id, kind, name, sort, updated_at FROM nodes"),
            "p|nowhere|request|r|2.5|u");
  e.ok("nodes.upsert", node("c0", "p", nullptr, "collection"));
  EXPECT_EQ(db.one("SELECT parent_id FROM nodes WHERE id = 'c0'"), "NULL");

  // upsertMany is all or nothing.
  json bad = node("m2", "p", "c0", "folder");
  // The faulty node is in the middle, with valid ones on either side. Were the rows written one by
  // one without a common transaction, m1 would remain.
  bad.erase("kind");
  EXPECT_EQ(e.error("nodes.upsertMany",
                    {{"nodes", {node("m1", "p", "c0", "folder"), bad, node("m3", "p", "c0", "folder")}}})["message"],
            "missing string field 'kind'");
  EXPECT_EQ(db.one("SELECT count(*) FROM nodes WHERE id LIKE 'm%'"), "0");
  EXPECT_TRUE(e.ok("nodes.upsertMany", {{"nodes", json::array()}}).is_null());

  // A subtree three levels deep goes with its secrets; a parent loop ends.
  json many =
      json::array({node("c1", "p", nullptr, "collection"), node("f1", "p", "c1", "folder"),
                   node("f2", "p", "f1", "folder"), node("f3", "p", "f2", "folder"), node("r3", "p", "f3", "request"),
                   node("r1", "p", "c1", "request"), node("c2", "p", nullptr, "collection"),
                   node("r2", "p", "c2", "request"), node("l1", "p", "l2", "folder"), node("l2", "p", "l1", "folder")});
  // Gives f1 a secret variable, so that the bulk path is checked for blanking as well as the
  // single upsert.
  many[1]["data"] = {{"variables", {{{"key", "k"}, {"value", "x"}, {"secret", true}}}}};
  EXPECT_TRUE(e.ok("nodes.upsertMany", {{"nodes", many}}).is_null());
  EXPECT_EQ(db.one("SELECT data FROM nodes WHERE id = 'f1'").find("\"x\""), std::string::npos);
  // Owners c1 and r3 lie at the top and bottom of the subtree about to be deleted, while c2 and
  // the project itself lie outside it.
  for (const char* owner : {"c1", "r3", "c2", "p"})
    e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", owner}, {"key", "k"}, {"value", owner}});
  // The same owner id in another project. Deleting node c1 of project p must leave this secret
  // alone, so the removal of secrets has to look at the project as well as the owner.
  e.ok("secrets.set", {{"projectId", "q"}, {"ownerId", "c1"}, {"key", "k"}, {"value", "other project"}});
  EXPECT_TRUE(e.ok("nodes.delete", {{"id", "c1"}}).is_null());
  // Gone are c1, its folders f1, f2 and f3, and the requests r1 and r3. The loop l1/l2 stays
  // because neither of them hangs below c1.
  EXPECT_EQ(db.rows("SELECT id FROM nodes ORDER BY id"), (std::vector<std::string>{"c0", "c2", "l1", "l2", "r", "r2"}));
  EXPECT_EQ(db.rows("SELECT project_id || '/' || owner_id FROM secrets ORDER BY 1"),
            (std::vector<std::string>{"p/c2", "p/e2", "p/p", "q/c1"}));
  // l1 and l2 are each other's parent, so a walk down the tree that didn't remember visited nodes
  // would never end. Both go, which leaves c0, c2, r and r2. Deleting an unknown id is not an
  // error.
  e.ok("nodes.delete", {{"id", "l2"}});
  e.ok("nodes.delete", {{"id", "no such node"}});
  EXPECT_EQ(ids(e.ok("nodes.list", {{"projectId", "p"}})).size(), 4u);
}

TEST(StoreRecords, ProjectDeleteTakesItsRowsAndKeys) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", project("P1", "One"));
  e.ok("projects.upsert", project("P2", "Two"));
  e.ok("environments.upsert", env("e", "P1"));
  e.ok("nodes.upsert", node("n", "P1", nullptr, "collection"));
  e.ok("history.add", {{"id", "h"}, {"projectId", "P1"}, {"createdAt", "t"}, {"method", "GET"}, {"url", "u"}});
  // Only keys that end in ":P1" belong to the project, so the first three go. "P1" and "xP1" have
  // no colon before the id and must stay, which rules out matching on the bare suffix.
  for (const char* k : {"tabs:P1", "sync:base:P1", ":P1", "globals", "lastProject", "P1", "tabs:P2", "xP1"})
    e.ok("kv.set", {{"key", k}, {"value", 1}});
  e.ok("secrets.set", {{"projectId", "P1"}, {"ownerId", "e"}, {"key", "k"}, {"value", "v"}});
  // Global secrets sit under a project id that has no row in `projects`. They must survive the
  // deletion of any real project.
  e.ok("secrets.set", {{"projectId", "__global__"}, {"ownerId", "global"}, {"key", "k"}, {"value", "v"}});
  Db db(dir / "velkin.db", true);
  // The cookie row is inserted directly, which is why this connection is writable. `exec` gives
  // back an empty string on success.
  EXPECT_EQ(db.exec("INSERT INTO cookies VALUES ('P1', '[]\n')"), "");

  EXPECT_EQ(answer_line(e, "projects.delete", {{"id", "P1"}}), R"({"id":1,"ok":null})");
  EXPECT_EQ(db.rows("SELECT key FROM kv ORDER BY key"),
            (std::vector<std::string>{"P1", "globals", "lastProject", "tabs:P2", "xP1"}));
  for (const char* table : {"environments", "nodes", "history", "cookies"})
    EXPECT_EQ(db.one(std::string("SELECT count(*) FROM ") + table), "0") << table;
  EXPECT_EQ(db.rows("SELECT project_id FROM secrets"), (std::vector<std::string>{"__global__"}));
  EXPECT_EQ(ids(e.ok("projects.list")), (std::vector<std::string>{"P2"}));
  // Deleting a project that is already gone still answers null, so a repeated request does no
  // harm.
  EXPECT_TRUE(e.ok("projects.delete", {{"id", "P1"}}).is_null());
}

TEST(StoreRecords, Bundles) {
  TempDir dir;
  Engine e(dir.path());
  // An unknown project is not an error: the answer has a null project and two empty lists.
  EXPECT_EQ(answer_line(e, "bundle.get", {{"projectId", "none"}}),
            R"({"id":1,"ok":{"environments":[],"nodes":[],"project":null}})");

  json p = project("p", "P");
  p["data"]["variables"] = {{{"key", "pk"}, {"value", "project-secret"}, {"secret", true}}};
  json e1 = env("e1", "p", {{{"key", "ek"}, {"value", "env-secret"}, {"secret", true}}});
  json c1 = node("c1", "p", nullptr, "collection");
  c1["data"] = {{"variables", {{{"key", "ck"}, {"value", "col-secret"}, {"secret", true}}}}};
  // The last two items, one without a value and one that isn't an object, are passed over without
  // failing the write. Three secrets are therefore stored from five entries.
  json secrets = {{{"ownerId", "p"}, {"key", "pk"}, {"value", "project-secret"}},
                  {{"ownerId", "e1"}, {"key", "ek"}, {"value", "env-secret"}},
                  {{"ownerId", "c1"}, {"key", "ck"}, {"value", "col-secret"}},
                  {{"ownerId", "skipped"}, {"key", "no value"}},
                  "not an item"};
  json put = {
      {"project", p}, {"secrets", secrets}, {"environments", {e1}}, {"nodes", {c1, node("r1", "p", "c1", "request")}}};
  EXPECT_EQ(answer_line(e, "bundle.put", put), R"({"id":1,"ok":null})");

  json bundle = e.ok("bundle.get", {{"projectId", "p"}});
  EXPECT_EQ(bundle["project"]["data"]["variables"][0]["value"], "");
  EXPECT_EQ(bundle["environments"][0]["variables"][0]["value"], "");
  EXPECT_EQ(ids(bundle["nodes"]), (std::vector<std::string>{"c1", "r1"}));
  json listed = e.ok("secrets.list", {{"projectId", "p"}});
  // Collected in a set because the order of `secrets.list` is not part of what is checked here.
  std::set<std::string> values;
  for (const auto& s : listed) values.insert(s["ownerId"].get<std::string>() + "=" + s["value"].get<std::string>());
  EXPECT_EQ(values, (std::set<std::string>{"p=project-secret", "e1=env-secret", "c1=col-secret"}));
  // No stored document holds a secret value; the secrets are encrypted.
  Db db(dir / "velkin.db", true);
  // All three secret values end in "-secret", so one search over each stored document covers them.
  for (const char* table : {"projects", "environments", "nodes"})
    for (const auto& d : db.rows(std::string("SELECT data FROM ") + table))
      EXPECT_EQ(d.find("-secret"), std::string::npos) << d;
  EXPECT_EQ(db.one("SELECT count(*) FROM secrets WHERE instr(ciphertext, 'secret') > 0"), "0");

  // Same bundle twice: same state. History and cookie jar stay.
  e.ok("history.add", {{"id", "h"}, {"projectId", "p"}, {"createdAt", "t"}, {"method", "GET"}, {"url", "u"}});
  EXPECT_EQ(db.exec("INSERT INTO cookies VALUES ('p', '[]\n')"), "");
  e.ok("bundle.put", put);
  EXPECT_EQ(e.ok("bundle.get", {{"projectId", "p"}}), bundle);
  // Joined counts again: one history entry, one cookie row, three secrets. The bundle carries
  // neither history nor cookies, so writing it must not clear them, and the secrets must be
  // replaced rather than added to.
  EXPECT_EQ(db.one("SELECT count(*) FROM history") + db.one("SELECT count(*) FROM cookies") +
                db.one("SELECT count(*) FROM secrets"),
            "113");

  // A fourth node without a name: nothing changes.
  json nodes = {node("a", "p", nullptr, "collection"), node("b", "p", "a", "request"), node("c", "p", "a", "request"),
                node("d", "p", "a", "request")};
  // The fault is in the last node, so the project rename, the empty secret and environment lists
  // and three good nodes could all have been applied before it shows. The old bundle and its three
  // secrets must still be there.
  nodes[3].erase("name");
  json p2 = project("p", "Renamed");
  EXPECT_EQ(
      e.error(
          "bundle.put",
          {{"project", p2}, {"secrets", json::array()}, {"environments", json::array()}, {"nodes", nodes}})["message"],
      "missing string field 'name'");
  EXPECT_EQ(e.ok("bundle.get", {{"projectId", "p"}}), bundle);
  EXPECT_EQ(db.one("SELECT count(*) FROM secrets"), "3");

  // Without secrets (or with an object) they stay; dropped owners keep theirs.
  nodes[3]["name"] = "d";
  // An object in place of the secrets array counts as no list at all, so the stored secrets are
  // left alone. That includes those of e1 and c1, which this write removes.
  e.ok("bundle.put", {{"project", p2}, {"secrets", json::object()}, {"environments", json::array()}, {"nodes", nodes}});
  bundle = e.ok("bundle.get", {{"projectId", "p"}});
  EXPECT_EQ(bundle["project"]["name"], "Renamed");
  EXPECT_EQ(bundle["environments"], json::array());
  EXPECT_EQ(ids(bundle["nodes"]).size(), 4u);
  EXPECT_EQ(db.one("SELECT count(*) FROM secrets"), "3");
  // An empty list removes them all; duplicates fail the whole write.
  e.ok("secrets.set", {{"projectId", "__global__"}, {"ownerId", "global"}, {"key", "g"}, {"value", "v"}});
  // Two entries with the same owner and key clash in the database, hence code "db". The request
  // also has an empty node list, so finding four nodes afterwards shows that the whole write was
  // undone.
  json dup = {{{"ownerId", "p"}, {"key", "k"}, {"value", "1"}}, {{"ownerId", "p"}, {"key", "k"}, {"value", "2"}}};
  json err = e.error("bundle.put",
                     {{"project", p2}, {"secrets", dup}, {"environments", json::array()}, {"nodes", json::array()}});
  EXPECT_EQ(err["code"], "db");
  EXPECT_EQ(ids(e.ok("bundle.get", {{"projectId", "p"}})["nodes"]).size(), 4u);
  // An empty array differs from an absent one: it means that the project has no secrets. The
  // global secret stays because only those of project p are replaced.
  e.ok("bundle.put",
       {{"project", p2}, {"secrets", json::array()}, {"environments", json::array()}, {"nodes", json::array()}});
  EXPECT_EQ(db.rows("SELECT project_id FROM secrets"), (std::vector<std::string>{"__global__"}));
  EXPECT_EQ(e.ok("bundle.get", {{"projectId", "p"}})["nodes"], json::array());
}

TEST(StoreRecords, ManyNodesOfMixedSizesComeBackAsStoredInSortOrder) {
  // A long first row, short rows and some long ones among them: the answer
  // grows past what its first rows suggest, and is still exact.
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", project("p", "P"));
  json nodes = json::array();
  for (int i = 0; i < 400; ++i) {
    // 37 and 400 share no factor, so `(i * 37) % 400` gives each row its own sort value from 0 to
    // 399. With no ties, the order is fully determined and the plain `std::sort` below can
    // reproduce it.
    json n = node("n" + std::to_string(i), "p", i % 3 ? json("n0") : json(nullptr), i ? "request" : "collection",
                  (i * 37) % 400);
    // Row 0 gets 20000 characters, rows 97, 194, 291 and 388 get 60000, and the others 0 to 6. The
    // accents, arrow and quotes in the note check that text is carried through byte for byte.
    size_t pad = i == 0 ? 20000 : i % 97 == 0 ? 60000 : static_cast<size_t>(i % 7);
    n["data"] = {{"pad", std::string(pad, 'x')}, {"note", "caf\u00e9 \u2192 \"q\""}};
    // Only odd rows have a date, and `1 + i % 9` stays within 1 to 9, so the day is always two
    // digits: row 1 gives 2026-01-02, row 3 gives 2026-01-04.
    if (i % 2) n["updatedAt"] = "2026-01-0" + std::to_string(1 + i % 9);
    nodes.push_back(n);
  }
  EXPECT_EQ(e.ok("nodes.upsertMany", {{"nodes", nodes}}), nullptr);

  json sorted = nodes;
  std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return a["sort"] < b["sort"]; });
  json expected = {{"environments", json::array()}, {"nodes", sorted}, {"project", project("p", "P")}};
  EXPECT_EQ(answer_line(e, "bundle.get", {{"projectId", "p"}}), R"({"id":1,"ok":)" + expected.dump() + "}");

  Db db(dir / "velkin.db");
  // Checks the columns beside the documents: n1 has sort 37.0 and parent n0, while n0 and n3 have
  // no parent because their index divides by 3. `ifnull` is needed since joining with NULL would
  // make the whole row NULL.
  EXPECT_EQ(db.rows("SELECT id || ' ' || ifnull(parent_id, '-') || ' ' || kind || ' ' || name || ' ' || sort || ' ' || "
                    "ifnull(updated_at, '-') FROM nodes WHERE id IN ('n0', 'n1', 'n3') ORDER BY id"),
            (std::vector<std::string>{"n0 - collection n0 0.0 -", "n1 n0 request n1 37.0 2026-01-02",
                                      "n3 - request n3 111.0 2026-01-04"}));
}

TEST(StoreRecords, ADocumentThatIsNotJsonFailsTheWholeRead) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", project("p", "P"));
  e.ok("projects.upsert", project("q", "Q", 1));
  e.ok("environments.upsert", env("e1", "p"));
  e.ok("environments.upsert", env("e2", "p"));
  e.ok("nodes.upsert", node("n1", "p", nullptr, "collection"));
  e.ok("nodes.upsert", node("n2", "p", nullptr, "collection"));
  for (const char* id : {"h1", "h2"})
    e.ok("history.add", {{"id", id}, {"projectId", "p"}, {"createdAt", id}, {"method", "GET"}, {"url", "u"}});
  Db db(dir / "velkin.db", true);
  // Damages one row per table behind the engine's back: cut-off json, a bare word, and for n2 a
  // blob in place of text. The first row of each of the other tables stays whole, so a read that
  // stopped early or skipped bad rows would be noticed.
  for (const char* sql :
       {"UPDATE projects SET data = '{\"id\": \"q\",' WHERE id = 'q'",
        "UPDATE environments SET data = 'nope' WHERE id = 'e2'", "UPDATE nodes SET data = X'7B7D' WHERE id = 'n2'",
        "UPDATE history SET data = '[1,' WHERE id = 'h1'"})
    ASSERT_EQ(db.exec(sql), "") << sql;

  // One bad row fails the entire list, even when its neighbours are fine. Project q is read by
  // `bundle.get` with only its own document broken, while the bundle of p fails through its
  // environment and node.
  struct Case {
    std::string method;
    json params;
  } cases[] = {
      {"projects.list", nullptr},           {"environments.list", {{"projectId", "p"}}},
      {"nodes.list", {{"projectId", "p"}}}, {"bundle.get", {{"projectId", "p"}}},
      {"bundle.get", {{"projectId", "q"}}}, {"history.list", {{"projectId", "p"}}},
      {"history.get", {{"id", "h1"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e.error(c.method, c.params)["code"], "db") << c.method << " " << c.params.dump();
  // Rows that are whole still read one by one.
  EXPECT_EQ(e.ok("history.get", {{"id", "h2"}})["id"], "h2");
  // The newest entry comes first, so a limit of 1 returns h2 and never needs the damaged h1.
  // Without the limit the same call fails, as in the cases above.
  EXPECT_EQ(e.ok("history.list", {{"projectId", "p"}, {"limit", 1}})[0]["id"], "h2");
}

// A variable saved plain and then marked secret leaves its old value neither
// in the database file nor in its write-ahead log.
TEST(StoreRecords, ValueTurnedSecretLeavesNoCopyInTheFiles) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", project("p", "P"));
  // Searches the raw bytes of the database and its log while the engine is still running. A file
  // that isn't there reads as empty and counts as not holding the text.
  auto files_hold = [&](const std::string& text) {
    for (const char* name : {"velkin.db", "velkin.db-wal"}) {
      std::ifstream in(dir / name, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  };
  // A plain variable has no `secret` key at all, so the second save differs from the first only by
  // adding the flag.
  auto var = [](const std::string& value, bool secret) {
    json row = {{"id", "v1"}, {"key", "TOKEN"}, {"value", value}, {"enabled", true}};
    if (secret) row["secret"] = true;
    return json::array({row});
  };
  struct Case {
    std::string method;
    std::function<json(json)> doc;
  } cases[] = {
      {"environments.upsert", [](json vars) { return env("e", "p", vars); }},
      {"projects.upsert",
       [](json vars) {
         json p = project("p", "P");
         p["data"]["variables"] = vars;
         return p;
       }},
      {"nodes.upsert",
       [](json vars) {
         json n = node("n", "p", nullptr, "collection");
         n["data"]["variables"] = vars;
         return n;
       }},
  };
  for (const auto& c : cases) {
    // A separate value for each method keeps the cases apart: anything found can only come from
    // the document being tested.
    const std::string value = "plain-value-of-" + c.method;
    e.ok(c.method, c.doc(var(value, false)));
    ASSERT_TRUE(files_hold(value)) << c.method;  // the check can see it
    e.ok(c.method, c.doc(var(value, true)));
    // SQLite normally removes the log when the last connection closes, but the engine is still
    // open here. The old value has to be gone from both files by the time the upsert has answered.
    EXPECT_FALSE(files_hold(value)) << c.method;
  }
}
