// The store's hot paths through one stdio engine, each beside a reference
// measured in the same run:
//   history.add, 64 in flight      raw SQLite: one INSERT per transaction, same file settings
//   nodes.upsertMany, 10,000 nodes raw SQLite: the same rows in one transaction, one statement
//   bundle.get, 10,000 nodes       raw SQLite: the same reads, stored texts joined
//   reading 10,000 nodes, one check as it was: SQLite's json_valid and a byte-by-byte UTF-8 check
//   secrets.list, 1,000 rows       decryption with a context made and keyed for every value
//   history.list over 1,000,000    raw SQLite: the same query on the same file, walking the
//                                  (project, created_at) index without the search index
//   a runner step with history     the same sends without history.add
//
//   velkin_store_bench [--rounds N] [--history-rows N] [--only history-add|nodes|secrets|history-list|runner]
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_text.hpp"
#include "store/secrets.hpp"
#include "support/engine_process.hpp"
#include "support/http_test_servers.hpp"

using namespace velkin::test;
using Clock = std::chrono::steady_clock;

namespace {

// The engine's database file, for the engine started on dir / "engine".
std::filesystem::path e_db_path(const std::filesystem::path& dir) { return dir / "engine" / "velkin.db"; }

// Keeps fractions of a millisecond, and the steady clock is not moved by changes to the system
// time.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes a copy because it sorts. The list must not be empty. An even count gives the upper of the
// two middle values: 4, 1, 3, 2 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratio is turned so that above 1 means the engine's side did better. A rate of 6000 against
// 3000 prints 2.00x, and a time of 20 ms against 10 ms prints 0.50x.
void report(const char* name, double value, const char* unit, double reference, bool higher_is_better) {
  double ratio = higher_is_better ? value / reference : reference / value;
  std::printf("%-34s %12.2f %-6s reference %12.2f %-6s ratio %6.2fx\n", name, value, unit, reference, unit, ratio);
  std::fflush(stdout);
}

// Owns one SQLite connection for its scope. Statements on it are declared after it, so they are
// finalized before it closes.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::filesystem::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
      throw std::runtime_error("open " + path.string());
    // The engine may hold a lock on the same file, so a blocked call retries for up to five
    // seconds before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close_v2(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message belongs to SQLite and is copied before it is freed, so the exception can still
      // carry it.
      std::string m = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(m);
    }
  }
  // Returns the first column of the first row as text, or an empty string when there is no row or
  // the value is NULL.
  std::string one(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
  }
};

// Owns one prepared statement, so that a loop can bind, step and reset it without parsing the SQL
// again.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(s); }
  void text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers pass temporaries that
    // are gone before the statement is stepped, so a borrowed pointer would dangle.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
};

// The entry depends only on the project and i, so the engine and the raw reference can be given
// the same rows. Three of the six statuses are 2xx, so half of a long run matches a 2xx filter.
json history_entry(const std::string& project, size_t i) {
  static const char* methods[] = {"GET", "POST", "PUT", "DELETE"};
  static const int statuses[] = {200, 201, 204, 301, 404, 500};
  char created[40];
  // Each entry is one second after the one before it, with i % 1000 as the milliseconds. For i =
  // 100000 the day is 1 + 1, the hour 27 % 24 = 3, the minute 1666 % 60 = 46 and the second 40,
  // giving 2026-01-02T03:46:40.000Z. Times keep rising for the first 28 days' worth of entries,
  // about 2.4 million, before the day wraps.
  std::snprintf(created, sizeof created, "2026-%02zu-%02zuT%02zu:%02zu:%02zu.%03zuZ", 1 + i / 2678400 % 12,
                1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60, i % 1000);
  return {
      {"id", project + "-h" + std::to_string(i)},
      {"projectId", project},
      {"createdAt", created},
      {"method", methods[i % 4]},
      {"url", "https://api.example.com/v1/items/" + std::to_string(i % 997) + "/parts?page=" + std::to_string(i % 13)},
      {"status", statuses[i % 6]},
      {"durationMs", 12 + i % 300},
      {"size", 512 + i % 4096}};
}

// Writes one history entry through an INSERT of the history table's nine
// stored columns, as the store lays them out.
void insert_history_row(Statement& ins, sqlite3* db, const json& h) {
  // The positions must match ?1 to ?9 in the INSERT that the caller prepared; both callers list
  // the columns in this order.
  ins.text(1, h["id"].get<std::string>());
  ins.text(2, h["projectId"].get<std::string>());
  ins.text(3, h["createdAt"].get<std::string>());
  ins.text(4, h["method"].get<std::string>());
  ins.text(5, h["url"].get<std::string>());
  sqlite3_bind_int64(ins.s, 6, h["status"].get<int64_t>());
  sqlite3_bind_int64(ins.s, 7, h["durationMs"].get<int64_t>());
  sqlite3_bind_int64(ins.s, 8, h["size"].get<int64_t>());
  // The last column holds the whole entry as JSON, and the eight before it repeat fields of it for
  // keys, filters and sorting.
  ins.text(9, h.dump());
  if (sqlite3_step(ins.s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  // Without the reset, binding the next row would be refused, as the statement has already been
  // stepped.
  sqlite3_reset(ins.s);
}

// Every fiftieth node is a folder at the top level and the 49 after it are its children: node 123
// has the parent n100. A parent therefore comes before its children in the list. The sort value
// scatters the nodes, 0, 7919, 5838 and so on, and since 7919 shares no factor with 10000, the
// first 10,000 values are all different.
json node_doc(const std::string& project, size_t i) {
  return {{"id", project + "-n" + std::to_string(i)},
          {"projectId", project},
          {"parentId", i % 50 == 0 ? json(nullptr) : json(project + "-n" + std::to_string(i / 50 * 50))},
          {"kind", i % 50 == 0 ? "folder" : "request"},
          {"name", "Request number " + std::to_string(i)},
          {"sort", static_cast<double>((i * 7919) % 10000)},
          {"data",
           {{"method", "POST"},
            {"url", "https://api.example.com/v1/items/" + std::to_string(i) + "?expand=parts"},
            {"headers", {{{"key", "Content-Type"}, {"value", "application/json"}, {"enabled", true}}}},
            {"body", {{"mode", "raw"}, {"raw", "{\"name\":\"item\",\"count\":" + std::to_string(i) + "}"}}},
            {"description", "Creates an item and returns it with its parts."}}}};
}

// Keeps `window` requests in flight until `count` are answered; requests per second.
double pipelined(Engine& e, size_t count, size_t window,
                 const std::function<std::pair<std::string, json>(size_t)>& make, size_t& errors) {
  size_t sent = 0, got = 0;
  errors = 0;
  auto send_next = [&] {
    // The running number is both the request id and the index handed to `make`, so requests are
    // made in order while the clock runs.
    auto [method, params] = make(sent);
    e.send_line(json{{"id", sent}, {"method", method}, {"params", params}}.dump());
    ++sent;
  };
  auto start = Clock::now();
  while (sent < std::min(count, window)) send_next();
  while (got < count) {
    auto line = e.read_line(std::chrono::seconds(120));
    if (!line) throw std::runtime_error("engine went quiet");
    // The answer is searched as text rather than parsed, which keeps the client's share of the
    // measured time small. A failed request still counts as answered, so the window stays full and
    // the loop ends.
    if (line->find("\"error\"") != std::string::npos) ++errors;
    ++got;
    if (sent < count) send_next();
  }
  return count / (ms_since(start) / 1000.0);
}

// Sends one request and waits for its answer. The next line read is taken as that answer, so
// nothing else may be in flight. Building the request lies before the clock and checking the
// answer after it. An answer without "ok" throws, so a failed call cannot pass for a fast one.
double timed_call_ms(Engine& e, const std::string& method, const json& params, size_t* bytes = nullptr) {
  // Ids go on rising across all calls and start above those of `pipelined`, which counts from 0.
  static int id = 1'000'000;
  std::string line = json{{"id", ++id}, {"method", method}, {"params", params}}.dump();
  auto start = Clock::now();
  e.send_line(line);
  auto answer = e.read_line(std::chrono::seconds(120));
  double ms = ms_since(start);
  if (!answer || answer->find("\"ok\"") == std::string::npos)
    throw std::runtime_error(method + " failed: " + (answer ? answer->substr(0, 300) : "no answer"));
  if (bytes) *bytes = answer->size();
  return ms;
}

// ---- history.add ------------------------------------------------------------

void bench_history_add(Engine& e, const std::filesystem::path& dir, int rounds) {
  const size_t count = 6000;
  std::vector<double> engine_rates, raw_rates;
  for (int r = 0; r < rounds; ++r) {
    // A new project each round gives the entries new ids, ha0-h0 and then ha1-h0, so later rounds
    // add rows instead of meeting existing ones.
    std::string project = "ha" + std::to_string(r);
    e.ok("projects.upsert", {{"id", project}, {"name", project}});
    size_t errors = 0;
    engine_rates.push_back(pipelined(
        e, count, 64, [&](size_t i) { return std::make_pair(std::string("history.add"), history_entry(project, i)); },
        errors));
    if (errors) std::printf("history.add: %zu errors\n", errors);

    // The reference: the same rows, one transaction each, on a file with the
    // engine's settings (the connection's default synchronous level).
    auto path = dir / ("raw-history-" + std::to_string(r) + ".db");
    Db raw(path);
    raw.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;");
    raw.exec(
        "CREATE TABLE history (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, environment_id TEXT, request_id TEXT, "
        "created_at TEXT NOT NULL, method TEXT NOT NULL, url TEXT NOT NULL, status INTEGER, duration_ms INTEGER, "
        "size INTEGER, error TEXT, data TEXT NOT NULL); CREATE INDEX history_project_created ON history(project_id, "
        "created_at);");
    if (r == 0) std::printf("synchronous level (engine and reference): %s\n", raw.one("PRAGMA synchronous").c_str());
    // The entries are made before the clock starts, so the raw rate covers binding, serializing
    // and inserting but not generating them.
    std::vector<json> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back(history_entry(project, i));
    Statement ins(
        raw.db,
        "INSERT OR REPLACE INTO history (id, project_id, created_at, method, url, status, duration_ms, size, data) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    auto start = Clock::now();
    // There is no BEGIN around the loop, so SQLite commits after each step and every row is a
    // transaction of its own.
    for (const json& h : entries) {
      insert_history_row(ins, raw.db, h);
    }
    raw_rates.push_back(count / (ms_since(start) / 1000.0));
  }
  report("history.add, 64 in flight", median(engine_rates), "/s", median(raw_rates), true);
}

// ---- nodes.upsertMany and bundle.get ---------------------------------------------

void bench_stored_text_check(const std::filesystem::path& dir, const std::string& project, int rounds);

void bench_nodes(Engine& e, const std::filesystem::path& dir, int rounds) {
  const size_t count = 10000;
  std::vector<double> upsert_ms, raw_upsert_ms, bundle_ms, raw_bundle_ms;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    std::string project = "nb" + std::to_string(r);
    e.ok("projects.upsert", {{"id", project}, {"name", project}});
    e.ok("environments.upsert",
         {{"id", project + "-e"}, {"projectId", project}, {"name", "Env"}, {"variables", json::array()}});
    json nodes = json::array();
    for (size_t i = 0; i < count; ++i) nodes.push_back(node_doc(project, i));
    // All 10,000 nodes travel in one request line, so the time covers the pipe and the parsing as
    // well as the writes.
    upsert_ms.push_back(timed_call_ms(e, "nodes.upsertMany", {{"nodes", nodes}}));
    // Three reads a round give nine samples at the default of three rounds. `bytes` keeps the size
    // of the last answer for the report.
    for (int k = 0; k < 3; ++k) bundle_ms.push_back(timed_call_ms(e, "bundle.get", {{"projectId", project}}, &bytes));

    // The reference upsert: a table of the same shape, one prepared statement.
    {
      Db raw(dir / ("raw-nodes-" + std::to_string(r) + ".db"));
      raw.exec("PRAGMA journal_mode = WAL;");
      raw.exec(
          "CREATE TABLE nodes (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, parent_id TEXT, kind TEXT NOT NULL, "
          "name TEXT NOT NULL, sort REAL NOT NULL DEFAULT 0, data TEXT NOT NULL, updated_at TEXT); "
          "CREATE INDEX nodes_project_sort ON nodes(project_id, sort); CREATE INDEX nodes_parent ON nodes(parent_id);");
      // The texts are serialized ahead of the clock; the raw time covers preparing the statement,
      // binding, inserting and the commit.
      std::vector<std::string> texts;
      for (const json& n : nodes) texts.push_back(n.dump());
      auto start = Clock::now();
      raw.exec("BEGIN");
      Statement ins(
          raw.db,
          "INSERT INTO nodes (id, project_id, parent_id, kind, name, sort, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
          "ON CONFLICT(id) DO UPDATE SET data = excluded.data");
      for (size_t i = 0; i < count; ++i) {
        const json& n = nodes[i];
        ins.text(1, n["id"].get<std::string>());
        ins.text(2, project);
        // Bindings survive a reset, so a folder has to bind NULL explicitly or it would be stored
        // with the parent of the row before it.
        if (n["parentId"].is_string())
          ins.text(3, n["parentId"].get<std::string>());
        else
          sqlite3_bind_null(ins.s, 3);
        ins.text(4, n["kind"].get<std::string>());
        ins.text(5, n["name"].get<std::string>());
        sqlite3_bind_double(ins.s, 6, n["sort"].get<double>());
        ins.text(7, texts[i]);
        if (sqlite3_step(ins.s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw.db));
        sqlite3_reset(ins.s);
      }
      raw.exec("COMMIT");
      raw_upsert_ms.push_back(ms_since(start));
    }

    // The reference read: the same three reads on the engine's file, the
    // stored texts joined into one answer.
    Db live(e_db_path(dir), SQLITE_OPEN_READONLY);
    for (int k = 0; k < 3; ++k) {
      auto start = Clock::now();
      std::string out = "{\"environments\":[";
      // The order of the reads is the order of the answer's parts, and the separators added after
      // each read depend on it.
      const char* reads[] = {"SELECT data FROM environments WHERE project_id = ?1 ORDER BY sort",
                             "SELECT data FROM nodes WHERE project_id = ?1 ORDER BY sort",
                             "SELECT data FROM projects WHERE id = ?1"};
      for (const char* sql : reads) {
        Statement s(live.db, sql);
        s.text(1, project);
        bool first = true;
        while (sqlite3_step(s.s) == SQLITE_ROW) {
          if (!first) out += ',';
          first = false;
          // The text pointer is valid only until the next step, so the bytes are copied at once.
          // Taking the length from SQLite saves a scan for the terminator.
          out.append(reinterpret_cast<const char*>(sqlite3_column_text(s.s, 0)), sqlite3_column_bytes(s.s, 0));
        }
        // Comparing pointers is enough, because `sql` is itself taken from the array. The first
        // read closes the environments and opens the nodes, the second closes the nodes and names
        // the project, and the last closes the object. The project is one row found by id and
        // needs no brackets.
        out += sql == reads[0] ? "],\"nodes\":[" : sql == reads[1] ? "],\"project\":" : "}";
      }
      raw_bundle_ms.push_back(ms_since(start));
    }
  }
  report("nodes.upsertMany, 10,000 nodes", median(upsert_ms), "ms", median(raw_upsert_ms), false);
  std::printf("%-34s answer of %.1f MB\n", "bundle.get, 10,000 nodes", bytes / 1e6);
  report("bundle.get, 10,000 nodes", median(bundle_ms), "ms", median(raw_bundle_ms), false);
  // The first round's project is there for any number of rounds, as main allows no fewer than one,
  // and it holds the 10,000 nodes to be read.
  bench_stored_text_check(dir, "nb0", rounds);
}

// ---- the check of stored texts that bundle.get passes through ----------------

// UTF-8 checked one byte at a time, as it was.
bool utf8_byte_by_byte(std::string_view s) {
  // `need` is the number of continuation bytes still due, and `lo` to `hi` is the range allowed
  // for the next one. E2 82 AC sets need to 2, then 1, then 0, and passes.
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (need > 0) {
      if (c < lo || c > hi) return false;
      --need;
      // Only the first byte after a lead can have a narrowed range; those after it go back to 80
      // to BF.
      lo = 0x80, hi = 0xBF;
      continue;
    }
    lo = 0x80, hi = 0xBF;
    if (c < 0x80) continue;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the rejection
    // below, as do stray continuation bytes and leads above F4.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed ranges keep out overlong three-byte forms after E0 and the surrogates D800 to
      // DFFF after ED. E0 80 80 fails at its second byte, which is below A0.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      // After F0 the range begins at U+10000, which shorter forms cannot reach, and after F4 it
      // ends at U+10FFFF, the last code point.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
  }
  // A text that ends in the middle of a character still has bytes due and is refused.
  return need == 0;
}

// The project's nodes read in order and joined, each text checked before it
// is passed through: in one pass, against json_valid in the query and a
// byte-by-byte UTF-8 check.
void bench_stored_text_check(const std::filesystem::path& dir, const std::string& project, int rounds) {
  Db live(e_db_path(dir), SQLITE_OPEN_READONLY);
  // A negative cache size is in KiB, so this allows 8 MiB of pages.
  live.exec("PRAGMA cache_size = -8192");
  auto read = [&](const char* sql, bool one_pass) {
    Statement s(live.db, sql);
    s.text(1, project);
    std::string out;
    auto start = Clock::now();
    while (sqlite3_step(s.s) == SQLITE_ROW) {
      // The view points into SQLite's own buffer and holds until the next step, so the text is
      // checked and appended within the same turn.
      std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(s.s, 0)),
                            static_cast<size_t>(sqlite3_column_bytes(s.s, 0)));
      // Column 1 exists only in the query with json_valid, and it is read only when one_pass is
      // false. The flag and the SQL therefore have to be passed as a matching pair.
      bool whole = one_pass ? velkin::is_json_text(text) : sqlite3_column_int(s.s, 1) == 1 && utf8_byte_by_byte(text);
      if (!whole) throw std::runtime_error("a stored node is not whole JSON text");
      out += text;
      out += ',';
    }
    return ms_since(start);
  };
  std::vector<double> one_pass_ms, old_ms;
  // The two ways take turns on one connection, so changes in the machine's load fall on both
  // alike.
  for (int r = 0; r < rounds * 5; ++r) {
    old_ms.push_back(read("SELECT data, json_valid(data) FROM nodes WHERE project_id = ?1 ORDER BY sort", false));
    one_pass_ms.push_back(read("SELECT data FROM nodes WHERE project_id = ?1 ORDER BY sort", true));
  }
  report("reading 10,000 nodes, one check", median(one_pass_ms), "ms", median(old_ms), false);
}

// ---- secrets.list ----------------------------------------------------------

// Decryption as it was: a context made, the cipher looked up and the key set
// for every value.
std::string decrypt_each_time(const velkin::MasterKey& key, const std::vector<uint8_t>& nonce,
                              const std::vector<uint8_t>& ciphertext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The last 16 bytes are the authentication tag and the rest is the encrypted text, so the input
  // must have at least 16 bytes. A value of 13 characters arrives as 29 bytes and leaves len = 13.
  size_t len = ciphertext.size() - 16;
  std::string plain(len, '\0');
  int n = 0;
  std::array<uint8_t, 16> tag;
  std::copy(ciphertext.end() - 16, ciphertext.end(), tag.begin());
  // The order matters: the cipher is chosen first, then the nonce length, then the key and nonce
  // are set for that length. The tag has to be in place before the final call, which succeeds only
  // if it matches. The chain stops at the first step that fails.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n, ciphertext.data(),
                              static_cast<int>(len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &n) == 1;
  // Freed before the check, so the context is released on failure too.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("decryption failed");
  return plain;
}

void bench_secrets(Engine& e, int rounds) {
  const size_t count = 1000;
  size_t errors = 0;
  // Fills the project with 1,000 secrets spread over ten owners. This is preparation, and its rate
  // is not used.
  pipelined(
      e, count, 64,
      [](size_t i) {
        return std::make_pair(std::string("secrets.set"), json{{"projectId", "sec"},
                                                               {"ownerId", "env-" + std::to_string(i % 10)},
                                                               {"key", "k" + std::to_string(i)},
                                                               {"value", "token-value-" + std::to_string(i * 7919)}});
      },
      errors);
  std::vector<double> list_ms;
  // One list is short, so a hundred calls a round are made to steady the median.
  for (int r = 0; r < rounds * 100; ++r) list_ms.push_back(timed_call_ms(e, "secrets.list", {{"projectId", "sec"}}));
  std::printf("%-34s %12.2f ms per list (%.0f lists/s)\n", "secrets.list, 1,000 rows", median(list_ms),
              1000 / median(list_ms));

  // The decryption alone, as it was and as it is, on the same 1,000 values.
  velkin::MasterKey key = velkin::new_master_key();
  velkin::SecretCipher cipher(key, velkin::SecretBackend::Memory);
  std::vector<velkin::EncryptedSecret> values;
  for (size_t i = 0; i < count; ++i) values.push_back(cipher.encrypt("token-value-" + std::to_string(i * 7919)));
  std::vector<double> old_ms, new_ms;
  for (int r = 0; r < rounds * 5; ++r) {
    auto start = Clock::now();
    // Both loops decrypt the same nonces and ciphertexts under the same key, so the difference
    // lies in how the context is prepared.
    for (const auto& v : values) decrypt_each_time(key, v.nonce, v.ciphertext);
    old_ms.push_back(ms_since(start));
    start = Clock::now();
    for (const auto& v : values) cipher.decrypt(v.nonce, v.ciphertext);
    new_ms.push_back(ms_since(start));
  }
  report("decrypt 1,000 secret values", median(new_ms), "ms", median(old_ms), false);
}

// ---- history.list over many entries ------------------------------------------

void bench_history_list(Engine& e, const std::filesystem::path& dir, size_t rows, int rounds) {
  e.ok("projects.upsert", {{"id", "hl"}, {"name", "hl"}});
  {
    // The rows go straight into the engine's file in one transaction, which is far quicker than a
    // request for each. The engine can see them only after the COMMIT, and the block closes this
    // connection before the queries begin.
    Db live(e_db_path(dir));
    live.exec("BEGIN");
    Statement ins(live.db,
                  "INSERT INTO history (id, project_id, created_at, method, url, status, duration_ms, size, data) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (size_t i = 0; i < rows; ++i) {
      json h = history_entry("hl", i);
      insert_history_row(ins, live.db, h);
    }
    live.exec("COMMIT");
  }
  // "example" is in the host of every URL, so with half the rows 2xx the newest 200 or so fill the
  // limit of 100. "items/5/" needs i % 997 = 5 and a 2xx status, about one row in 1,994, so a walk
  // by date passes some 200,000 rows to find 100.
  struct Query {
    const char* name;
    std::string text;
  } queries[] = {{"history.list, common query + 2xx", "example"}, {"history.list, rare query + 2xx", "items/5/"}};
  Db live(e_db_path(dir), SQLITE_OPEN_READONLY);
  for (const auto& q : queries) {
    std::vector<double> engine_ms, raw_ms;
    for (int r = 0; r < rounds * 3; ++r) {
      engine_ms.push_back(
          timed_call_ms(e, "history.list", {{"projectId", "hl"}, {"query", q.text}, {"status", "2xx"}}));
      // The raw time includes preparing the statement, since it is made anew for each run.
      auto start = Clock::now();
      Statement s(
          live.db,
          "SELECT data FROM history WHERE project_id = ?1 AND (url LIKE ?2 ESCAPE '\\' OR method LIKE ?2 ESCAPE '\\') "
          "AND status BETWEEN 200 AND 299 ORDER BY created_at DESC LIMIT 100 OFFSET 0");
      s.text(1, "hl");
      // The percent signs let the text match anywhere. Neither query contains a wildcard, so
      // nothing has to be escaped.
      s.text(2, "%" + q.text + "%");
      std::string out;
      while (sqlite3_step(s.s) == SQLITE_ROW) out.append(reinterpret_cast<const char*>(sqlite3_column_text(s.s, 0)));
      raw_ms.push_back(ms_since(start));
    }
    std::string name = std::string(q.name) + " (" + std::to_string(rows / 1000) + "k)";
    report(name.c_str(), median(engine_ms), "ms", median(raw_ms), false);
  }
}

// ---- a runner's step: send, then record it in history ------------------------

void bench_runner_history(Engine& e, int rounds) {
  HttpTestServers servers;
  e.ok("projects.upsert", {{"id", "run"}, {"name", "run"}});
  const size_t count = 400;
  // The time of the single call is dropped; the loops below time whole runs. timed_call_ms still
  // serves to wait for each answer and to stop on a failure.
  auto send = [&](size_t i) {
    json req{{"id", "req-" + std::to_string(i)},
             {"projectId", "run"},
             {"method", "GET"},
             {"url", servers.http("/echo")},
             {"body", {{"kind", "none"}}}};
    timed_call_ms(e, "http.send", req);
  };
  std::vector<double> bare, with_history;
  // The counter runs on through both loops and all rounds, so no request or history id repeats:
  // the first round uses 0 to 399 and then 400 to 799.
  size_t n = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) send(n++);
    bare.push_back(ms_since(start));
    start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
      // The send leaves n as it is and history.add then advances it, so both halves of a step
      // carry the same number.
      send(n);
      timed_call_ms(e, "history.add", history_entry("run", n++));
    }
    with_history.push_back(ms_since(start));
  }
  // Whole runs are divided by 400 to give one step: 1200 ms becomes 3 ms.
  report("runner step: send + history.add", median(with_history) / count, "ms", median(bare) / count, false);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  size_t history_rows = 1'000'000;
  std::string only;  // one part alone, else all of them
  // Unknown arguments are passed over, and so is an option that comes last without its value. A
  // round count below 1 becomes 1, which keeps the lists given to `median` filled.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::stoi(argv[++i]));
    else if (a == "--history-rows" && i + 1 < argc)
      history_rows = std::stoul(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
  }
  // Declared before the engine, so it is destroyed after it and the directory outlives the process
  // that uses it.
  TempDir dir;
  // The directory name has to agree with e_db_path, through which the parts open the engine's
  // database themselves.
  auto data = dir / "engine";
  std::filesystem::create_directories(data);
  // Proxy settings of the surrounding environment stay out of the sends.
  std::map<std::string, std::optional<std::string>> env;
  for (const char* v :
       {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    env[v] = std::nullopt;
  Engine e(data, {}, env);
  std::printf("store benchmark, medians of %d rounds\n", rounds);
  // An empty `only` runs every part, and a name that matches none runs no part.
  auto part = [&](const char* name) { return only.empty() || only == name; };
  if (part("history-add")) bench_history_add(e, dir.path(), rounds);
  if (part("nodes")) bench_nodes(e, dir.path(), rounds);
  if (part("secrets")) bench_secrets(e, rounds);
  if (part("history-list")) bench_history_list(e, dir.path(), history_rows, rounds);
  if (part("runner")) bench_runner_history(e, rounds);
  // The exit status of the benchmark follows how the engine finished, so a bad shutdown shows even
  // after all the figures are printed.
  return e.finish() == 0 ? 0 : 1;
}
