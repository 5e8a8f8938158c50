#include "store/store.hpp"

#include <cstring>

namespace velkin {

namespace {

// secure_delete: deleted and overwritten content is zeroed, not left in free
// space, so a value that stops being stored (a variable turned secret) does
// not stay readable in the file.
const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; PRAGMA secure_delete = ON;";

const char* kSchema = R"SQL(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort REAL NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  created_at TEXT,
  updated_at TEXT
);
CREATE TABLE environments (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort REAL NOT NULL DEFAULT 0,
  data TEXT NOT NULL
);
CREATE INDEX environments_project ON environments(project_id);
CREATE TABLE nodes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  parent_id TEXT,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  sort REAL NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  updated_at TEXT
);
CREATE INDEX nodes_project ON nodes(project_id);
CREATE INDEX nodes_parent ON nodes(parent_id);
CREATE TABLE history (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  environment_id TEXT,
  request_id TEXT,
  created_at TEXT NOT NULL,
  method TEXT NOT NULL,
  url TEXT NOT NULL,
  status INTEGER,
  duration_ms INTEGER,
  size INTEGER,
  error TEXT,
  data TEXT NOT NULL
);
CREATE INDEX history_project_created ON history(project_id, created_at);
CREATE TABLE secrets (
  project_id TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  key TEXT NOT NULL,
  nonce BLOB NOT NULL,
  ciphertext BLOB NOT NULL,
  PRIMARY KEY (project_id, owner_id, key)
);
CREATE TABLE cookies (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  jar TEXT NOT NULL
);
CREATE TABLE kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)SQL";

}  // namespace

void Store::rollback_if_open(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

sqlite3* Store::open(const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (std::memchr(p.data(), '\0', p.size()))
    throw app_error_from_db("nul byte found in provided data at position: " + std::to_string(p.find('\0')));
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  int rc = sqlite3_open_v2(p.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw app_error_from_db(msg);
  }
  try {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
    exec_batch(db, kPragmas);
    int64_t version;
    {
      Stmt s(db, "PRAGMA user_version");
      s.step();
      version = s.column_i64(0);
    }
    if (version == 0) {
      run_transaction(db, [](sqlite3* d) {
        exec_batch(d, kSchema);
        exec_batch(d, "PRAGMA user_version=1");
      });
    }
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

void Store::scrub_wal() {
  with([](sqlite3* db) { sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr); });
}

Store::~Store() {
  if (db_) sqlite3_close_v2(db_);
}

double document_sort(const json& doc) {
  if (!doc.is_object()) return 0;
  auto it = doc.find("sort");
  if (it == doc.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::optional<std::string> document_str(const json& doc, const char* name) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace velkin
