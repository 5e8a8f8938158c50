/*
 * Drives a real engine through its request methods and checks both the answers and the SQLite file
 * behind them, which a second, direct connection reads and changes. The cookie test plants a jar
 * in the table, then lists, deletes and clears through the engine. The backup tests copy the store
 * to a file, change the live data and restore, or provoke a refusal and check that the data
 * stayed. Projects are created first, because cookie and history rows refer to them by foreign
 * key.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "store_support.hpp"

using namespace velkin::test;
namespace fs = std::filesystem;

namespace {

// One cookie for each case the listing must tell apart: host-only session with both flags, domain
// suffix with a far expiry, already expired, and no domain at all. The text holds no single quote,
// so the test can paste it into an SQL literal as it is.
const char* kJar = R"([
  {"raw_cookie": "sid=abc; HttpOnly; Secure; Path=/", "path": ["/", true], "domain": {"HostOnly": "api.test"}, "expires": "SessionEnd"},
  {"raw_cookie": "pref=dark", "path": ["/v1", false], "domain": {"Suffix": "example.com"}, "expires": {"AtUtc": "2999-01-02T03:04:05Z"}},
  {"raw_cookie": "gone=1", "path": ["/", false], "domain": {"HostOnly": "api.test"}, "expires": {"AtUtc": "2000-01-01T00:00:00Z"}},
  {"raw_cookie": "anon=1", "path": ["/", false], "domain": "NotPresent", "expires": "SessionEnd"}
])";

// Replaces whatever the path held. The temporary stream closes at the end of the statement, so the
// bytes are written out before the caller goes on.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

TEST(StoreCookies, ListDeleteClear) {
  TempDir dir;
  Engine e(dir.path());
  e.ok("projects.upsert", {{"id", "p"}, {"name", "P"}});
  e.ok("projects.upsert", {{"id", "q"}, {"name", "Q"}});
  // Opened with true, like the other connections here that change data and not just read it.
  Db db(dir / "velkin.db", true);

  // A project without a jar.
  EXPECT_EQ(answer_line(e, "cookies.list", {{"projectId", "q"}}), R"({"id":1,"ok":[]})");
  EXPECT_EQ(answer_line(e, "cookies.clear", {{"projectId", "q"}}), R"({"id":1,"ok":null})");
  EXPECT_EQ(answer_line(e, "cookies.delete", {{"projectId", "q"}, {"domain", "x"}, {"path", "/"}, {"name", "n"}}),
            R"({"id":1,"ok":null})");
  // The row comes from the delete, which saves a jar even when nothing matched. The clear before
  // it leaves no row, as the last check of this test shows for p.
  EXPECT_EQ(db.one("SELECT jar FROM cookies WHERE project_id = 'q'"), "[]\n");

  // Expired cookies are left out; both flags always; expiry as RFC 3339 UTC.
  EXPECT_EQ(db.exec(std::string("INSERT INTO cookies VALUES ('p', '") + kJar + "')"), "");
  // The answer does not follow the jar's order: the cookie without a domain comes first, then
  // api.test, then example.com. Absent values drop their key, so anon has no domain and the
  // session cookies have no expires. HostOnly and Suffix both come out as a plain domain.
  EXPECT_EQ(
      answer_line(e, "cookies.list", {{"projectId", "p"}}),
      R"({"id":1,"ok":[{"httpOnly":false,"name":"anon","path":"/","secure":false,"value":"1"},)"
      R"({"domain":"api.test","httpOnly":true,"name":"sid","path":"/","secure":true,"value":"abc"},)"
      R"({"domain":"example.com","expires":"2999-01-02T03:04:05Z","httpOnly":false,"name":"pref","path":"/v1","secure":false,"value":"dark"}]})");

  // Delete by the exact keys; an empty domain matches no host-only cookie.
  e.ok("cookies.delete", {{"projectId", "p"}, {"domain", ""}, {"path", "/"}, {"name", "sid"}});
  // Still anon, sid and pref: the empty domain matched nothing.
  EXPECT_EQ(e.ok("cookies.list", {{"projectId", "p"}}).size(), 3u);
  e.ok("cookies.delete", {{"projectId", "p"}, {"domain", "api.test"}, {"path", "/"}, {"name", "sid"}});
  json listed = e.ok("cookies.list", {{"projectId", "p"}});
  EXPECT_EQ(listed.size(), 2u);
  // The save wrote the stored form again, the expired cookie included.
  std::string jar = db.one("SELECT jar FROM cookies WHERE project_id = 'p'");
  // Pins the indented layout with two spaces per level; the compact text planted above began with
  // a brace right after its newline and indent, with the first key on the same line.
  EXPECT_EQ(jar.substr(0, 8), "[\n  {\n  ");
  EXPECT_EQ(jar.back(), '\n');
  EXPECT_NE(jar.find("\"raw_cookie\": \"gone=1\""), std::string::npos);
  EXPECT_EQ(jar.find("sid="), std::string::npos);

  // The first case has complete parameters and fails only at the database: a delete writes the jar
  // back even without a match, and project none does not exist. The others leave out one key at a
  // time. A projectId of the wrong type is reported just like a missing one.
  struct Case {
    std::string method;
    json params;
    std::string code, message;
  } cases[] = {
      {"cookies.delete",
       {{"projectId", "none"}, {"domain", "d"}, {"path", "/"}, {"name", "n"}},
       "db",
       "FOREIGN KEY constraint failed"},
      {"cookies.delete",
       {{"projectId", "p"}, {"path", "/"}, {"name", "n"}},
       "invalid_params",
       "missing string 'domain'"},
      {"cookies.delete",
       {{"projectId", "p"}, {"domain", "d"}, {"name", "n"}},
       "invalid_params",
       "missing string 'path'"},
      {"cookies.delete",
       {{"projectId", "p"}, {"domain", "d"}, {"path", "/"}},
       "invalid_params",
       "missing string 'name'"},
      {"cookies.list", nullptr, "invalid_params", "missing string 'projectId'"},
      {"cookies.clear", {{"projectId", 1}}, "invalid_params", "missing string 'projectId'"},
  };
  for (const auto& c : cases) {
    json err = e.error(c.method, c.params);
    EXPECT_EQ(err["code"], c.code) << c.method;
    EXPECT_EQ(err["message"], c.message) << c.method;
  }

  // A corrupt jar fails listing and deleting and stays; clearing still works.
  for (const char* bad : {"{}", R"([{"raw_cookie": "a=1", "path": ["/", false], "domain": "NotPresent"}])"}) {
    // The first text is an object where an array is expected; the second is an array whose cookie
    // lacks expires.
    EXPECT_EQ(db.exec(std::string("UPDATE cookies SET jar = '") + bad + "' WHERE project_id = 'p'"), "");
    // One set of parameters serves both methods, since listing accepts the extra keys.
    for (const char* method : {"cookies.list", "cookies.delete"}) {
      json err = e.error(method, {{"projectId", "p"}, {"domain", "d"}, {"path", "/"}, {"name", "n"}});
      EXPECT_EQ(err["code"], "cookies");
      // rfind with position 0 can match only at the start, so this is a prefix test. The parser's
      // own words after the prefix are left open.
      EXPECT_EQ(err["message"].get<std::string>().rfind("corrupt cookie jar: ", 0), 0u) << err.dump();
    }
    EXPECT_EQ(db.one("SELECT jar FROM cookies WHERE project_id = 'p'"), bad);
  }
  e.ok("cookies.clear", {{"projectId", "p"}});
  // Clearing removes the whole row without having to parse it. The row of q is the empty jar its
  // delete saved at the start.
  EXPECT_EQ(db.rows("SELECT project_id FROM cookies"), (std::vector<std::string>{"q"}));
}

TEST(StoreBackup, CreateChecksAndRefusals) {
  TempDir dir;
  // The store gets its own subfolder, so the directory above holds just that folder and the
  // backup. The count of 2 entries below depends on it.
  Engine e(dir / "data");
  e.ok("projects.upsert", {{"id", "p"}, {"name", "P"}});
  e.ok("history.add", {{"id", "h"}, {"projectId", "p"}, {"createdAt", "t"}, {"method", "GET"}, {"url", "u"}});

  // Onto an existing file: replaced by a full store.
  write_file(dir / "b.db", "old contents");
  EXPECT_EQ(answer_line(e, "backup.create", {{"path", (dir / "b.db").string()}}), R"({"id":1,"ok":null})");
  {
    // The block closes this connection before the directory is counted, as SQLite can keep side
    // files next to an open database.
    Db b(dir / "b.db");
    EXPECT_EQ(b.one("PRAGMA user_version"), "1");
    // Names starting with sqlite_ are SQLite's own and are left out. Adding a table or index to
    // the schema changes this number.
    EXPECT_EQ(b.one("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%'"),
              "17");  // with the history's search index (its table and three of its own), its blocks and the secrets
                      // list index
    EXPECT_EQ(b.one("SELECT name FROM projects") + b.one("SELECT id FROM history"), "Ph");
  }
  // No temporary files are left beside it; it holds cookies and history in
  // the clear, so only its owner may read it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
  EXPECT_EQ(fs::status(dir / "b.db").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Created only now, because it would have been a third entry in the count above.
  fs::create_directories(dir / "folder");
  // An empty message means that only the code is compared. The name with a zero byte needs the
  // explicit length 7 (three letters, the zero, four minus one for .db), or the string would end
  // at cut. The path through .. shows that the live files are recognised by location and not by
  // spelling.
  struct Case {
    std::string method;
    fs::path path;
    std::string code, message;
  } cases[] = {
      {"backup.create", dir / "missing" / "b.db", "db", ""},
      {"backup.create", dir / "folder", "io", "Is a directory (os error 21)"},
      {"backup.create", dir / std::string("cut\0.db", 7), "io", "Invalid argument (os error 22)"},
      {"backup.create", dir / "data" / "velkin.db", "invalid_params",
       "backup path is the live database or one of its files"},
      {"backup.create", dir / "data" / "velkin.db-wal", "invalid_params",
       "backup path is the live database or one of its files"},
      {"backup.create", dir / "data" / ".." / "data" / "velkin.db-shm", "invalid_params",
       "backup path is the live database or one of its files"},
      {"backup.restore", dir / "data" / "velkin.db", "invalid_params",
       "backup path is the live database or one of its files"},
      {"backup.restore", dir / "nothing.db", "invalid_backup", "file is not a readable SQLite database"},
      {"backup.restore", dir / "folder", "invalid_backup", "file is not a readable SQLite database"},
  };
  for (const auto& c : cases) {
    json err = e.error(c.method, {{"path", c.path.string()}});
    EXPECT_EQ(err["code"], c.code) << c.path;
    if (!c.message.empty()) EXPECT_EQ(err["message"], c.message) << c.path;
  }
  // The refusals leave no trace: no parent folder is made, no file appears under the name cut
  // short at the zero byte, and the folder is not replaced.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "cut"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(e.error("backup.create", nullptr)["message"], "missing string 'path'");
  EXPECT_EQ(e.error("backup.restore", json::object())["message"], "missing string 'path'");

  // Files that are not a valid backup; the live store is untouched.
  write_file(dir / "text.db", std::string(200, 'x'));
  // SQLite opens an empty file as a new database with user_version 0, so this one fails on the
  // version and not on the file format.
  write_file(dir / "empty.db", "");
  auto make_db = [&](const fs::path& p, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  // This file lacks tables too, yet the expected message names the version, so the version is
  // checked first.
  make_db(dir / "v7.db", "PRAGMA user_version = 7; CREATE TABLE projects(x);");
  make_db(dir / "nohist.db",
          "PRAGMA user_version = 1; CREATE TABLE projects(x); CREATE TABLE environments(x); CREATE TABLE nodes(x); "
          "CREATE TABLE cookies(x); CREATE TABLE kv(x);");
  struct Bad {
    std::string file, message;
  } bad[] = {
      {"text.db", "file is not a SQLite database"},
      {"empty.db", "unsupported schema version"},
      {"v7.db", "unsupported schema version"},
      {"nohist.db", "missing table 'history'"},
  };
  for (const auto& b : bad) {
    json err = e.error("backup.restore", {{"path", (dir / b.file).string()}});
    // Compares the whole error object, so an additional field would fail as well.
    EXPECT_EQ(err, json({{"code", "invalid_backup"}, {"message", b.message}})) << b.file;
  }
  EXPECT_EQ(e.ok("projects.list").size(), 1u);
}

TEST(StoreBackup, RestoreWhileAnotherEngineHasTheDatabaseOpen) {
  TempDir dir;
  Engine a(dir / "data");
  a.ok("projects.upsert", {{"id", "p1"}, {"name", "One"}});
  a.ok("environments.upsert", {{"id", "e1"}, {"projectId", "p1"}, {"name", "dev"}});
  a.ok("secrets.set", {{"projectId", "p1"}, {"ownerId", "e1"}, {"key", "k"}, {"value", "v"}});
  a.ok("kv.set", {{"key", "lastProject"}, {"value", "p1"}});
  // A third connection stays open across the restore, next to those of the two engines.
  Db raw(dir / "data" / "velkin.db", true);
  EXPECT_EQ(raw.exec("INSERT INTO cookies VALUES ('p1', '[]\n')"), "");
  const std::string backup = (dir / "backup.db").string();
  a.ok("backup.create", {{"path", backup}});

  // Changes after the backup, seen by a second engine on the same file.
  a.ok("projects.upsert", {{"id", "p2"}, {"name", "Two"}});
  a.ok("history.add", {{"id", "h"}, {"projectId", "p1"}, {"createdAt", "t"}, {"method", "GET"}, {"url", "u"}});
  a.ok("kv.set", {{"key", "lastProject"}, {"value", "p2"}});
  Engine b(dir / "data");
  // Makes the second engine read the newer state before the restore, so that its later answers
  // prove it noticed the change.
  EXPECT_EQ(b.ok("projects.list").size(), 2u);

  EXPECT_EQ(answer_line(a, "backup.restore", {{"path", backup}}), R"({"id":1,"ok":null})");
  // Neither engine is restarted. p2 and the history entry came after the backup and must be gone,
  // and lastProject is back to p1.
  for (Engine* engine : {&a, &b}) {
    json projects = engine->ok("projects.list");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0]["id"], "p1");
    EXPECT_EQ(engine->ok("kv.get", {{"key", "lastProject"}}), "p1");
    EXPECT_EQ(engine->ok("history.list", {{"projectId", "p1"}}), json::array());
    EXPECT_EQ(engine->ok("cookies.list", {{"projectId", "p1"}}), json::array());
  }
  EXPECT_EQ(a.ok("secrets.list", {{"projectId", "p1"}}), json::parse(R"([{"key":"k","ownerId":"e1","value":"v"}])"));
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.one("SELECT count(*) FROM cookies"), "1");

  // The second engine writes on after the restore; deleting still cascades.
  b.ok("projects.upsert", {{"id", "p3"}, {"name", "Three"}});
  // p1 from the backup plus p3, which the other engine has just written.
  EXPECT_EQ(a.ok("projects.list").size(), 2u);
  a.ok("projects.delete", {{"id", "p1"}});
  // The two counts are joined as text, so 00 means that both tables are empty.
  EXPECT_EQ(raw.one("SELECT count(*) FROM environments") + raw.one("SELECT count(*) FROM cookies"), "00");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
}

TEST(StoreBackup, FailedRestoreLeavesTheLiveDataAsItWas) {
  TempDir dir;
  Engine e(dir / "data");
  e.ok("projects.upsert", {{"id", "p1"}, {"name", "One"}});
  const std::string backup = (dir / "backup.db").string();
  e.ok("backup.create", {{"path", backup}});
  e.ok("projects.upsert", {{"id", "p2"}, {"name", "Two"}});

  // Another process holds the write lock for longer than the busy timeout.
  std::optional<Db> other(std::in_place, dir / "data" / "velkin.db", true);
  // BEGIN IMMEDIATE takes the write lock at once, and the open transaction holds it until the
  // COMMIT below.
  ASSERT_EQ(other->exec("BEGIN IMMEDIATE; INSERT INTO kv VALUES ('held', '1')"), "");
  json err = e.error("backup.restore", {{"path", backup}});
  EXPECT_EQ(err["code"], "db");
  EXPECT_NE(err["message"].get<std::string>().find("locked"), std::string::npos) << err.dump();
  ASSERT_EQ(other->exec("COMMIT"), "");
  EXPECT_EQ(e.ok("projects.list").size(), 2u);
  // The other connection's insert survives the failed restore. The stored text 1 is read as JSON
  // and so comes back as a number.
  EXPECT_EQ(e.ok("kv.get", {{"key", "held"}}), 1);

  // A backup with another page size cannot go in while another connection has
  // the file open, and changes nothing; once alone, it restores.
  const fs::path big = dir / "big.db";
  fs::copy_file(backup, big);
  {
    Db b(big, true);
    // The order matters: SQLite cannot change the page size in WAL mode, and the new size takes
    // effect only when VACUUM rebuilds the file.
    ASSERT_EQ(b.exec("PRAGMA journal_mode = DELETE; PRAGMA page_size = 8192; VACUUM;"), "");
    ASSERT_EQ(b.one("PRAGMA page_size"), "8192");
  }
  err = e.error("backup.restore", {{"path", big.string()}});
  EXPECT_EQ(err["code"], "db");
  EXPECT_EQ(e.ok("projects.list").size(), 2u);
  // Closes the other connection, the reason the optional is used; the same restore then goes
  // through.
  other.reset();
  EXPECT_TRUE(e.ok("backup.restore", {{"path", big.string()}}).is_null());
  EXPECT_EQ(e.ok("projects.list").size(), 1u);
  e.ok("projects.upsert", {{"id", "p4"}, {"name", "Four"}});
  Db after(dir / "data" / "velkin.db");
  // The backup was switched to DELETE mode, yet the live file is in WAL mode again, while the page
  // size is the backup's. The two projects are p1 and the new p4.
  EXPECT_EQ(after.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(after.one("PRAGMA page_size"), "8192");
  EXPECT_EQ(after.one("SELECT count(*) FROM projects"), "2");
}
