#include "store/store.hpp"

#include <cstring>
#include <mutex>

#include "store/history_search.hpp"

namespace velkin {

namespace {

// secure_delete: deleted and overwritten content is zeroed, not left in free
// space, so a value that stops being stored (a variable turned secret) does
// not stay readable in the file. cache_size: up to 8 MiB of pages stay in
// memory, so that a large project's lists (read in their order through an
// index, page by page out of row order) are not read from the file again on
// every read. recursive_triggers: a row replaced by INSERT OR REPLACE fires
// the delete triggers of the row it replaces, which keep the history's
// search index in step. journal_size_limit: a log that grew while readers
// kept it from starting over is cut back to 16 MiB when it does.
const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; PRAGMA secure_delete = ON; "
    "PRAGMA cache_size = -8192; PRAGMA recursive_triggers = ON; PRAGMA journal_size_limit = 16777216;";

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
CREATE INDEX environments_project ON environments(project_id, sort);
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
CREATE INDEX nodes_project ON nodes(project_id, sort);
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

// The project indexes in the order the lists are read, for files made when
// they held the project alone. The schema version stays: nothing stored
// depends on an index.
const char* kReadIndexes = R"SQL(
DROP INDEX IF EXISTS nodes_project;
CREATE INDEX nodes_project ON nodes(project_id, sort);
DROP INDEX IF EXISTS environments_project;
CREATE INDEX environments_project ON environments(project_id, sort);
)SQL";

void add_sort_indexes(sqlite3* db) {
  {
    Stmt s(db,
           "SELECT (SELECT count(*) FROM pragma_index_info('nodes_project') WHERE name = 'sort') + "
           "(SELECT count(*) FROM pragma_index_info('environments_project') WHERE name = 'sort')");
    s.step();
    if (s.column_i64(0) == 2) return;
  }
  try {
    Store::run_transaction(db, [](sqlite3* d) { exec_batch(d, kReadIndexes); });
  } catch (const AppError&) {
    // Reads stay correct without them, only slower: a file that cannot take
    // them now (read-only, locked) gets them at a later open.
  }
}

// A project's secrets are listed from an index that holds whole rows, so the
// list reads one range of it instead of looking each row up in the table.
void add_secrets_list_index(sqlite3* db) {
  {
    Stmt s(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'secrets_list'");
    s.step();
    if (s.column_i64(0) == 1) return;
  }
  try {
    Store::run_transaction(db, [](sqlite3* d) {
      exec_batch(d, "CREATE INDEX secrets_list ON secrets(project_id, owner_id, key, nonce, ciphertext)");
    });
  } catch (const AppError&) {
    // As for the sort indexes: lists stay correct without it.
  }
}

// Each connection's page cache takes its pages from the allocator as it fills,
// instead of making and touching one bulk allocation at open (SQLite's
// default), which a process pays for before its first answer. Must come
// before SQLite's first use in the process; later it changes nothing.
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

}  // namespace

void Store::add_read_indexes(sqlite3* db) {
  add_sort_indexes(db);
  add_secrets_list_index(db);
  add_history_search(db);
}

void Store::rollback_if_open(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

sqlite3* Store::open(const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (size_t nul = p.find('\0'); nul != std::string::npos)
    throw app_error_from_db("nul byte found in provided data at position: " + std::to_string(nul));
  configure_sqlite();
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
      version = 1;
    }
    if (version == 1) add_read_indexes(db);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

Store::Store(std::filesystem::path path, sqlite3* connection) : file_path_(std::move(path)), db_(connection) {
  // Nothing is committing when no round is under way and nobody holds the
  // connection.
  auto idle = [this] {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (committing_) return false;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    return lock.owns_lock();
  };
  checkpointer_ = std::make_unique<Checkpointer>(file_path_, idle);
  // Takes the place of SQLite's own checkpoint after commits.
  sqlite3_wal_hook(db_, after_commit, this);
}

void Store::scrub_wal() {
  with([](sqlite3* db) { sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr); });
}

sqlite3* Store::take_reader() {
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      sqlite3* db = idle_readers_.back();
      idle_readers_.pop_back();
      return db;
    }
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_path_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  // 8 MiB of pages (SQLite's default is 2 MiB): a search that tests a
  // thousand entries spread over the history keeps their pages between the
  // pages of one list.
  sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
  return db;
}

void Store::give_back_reader(sqlite3* db) {
  rollback_if_open(db);
  std::lock_guard<std::mutex> lock(readers_mutex_);
  idle_readers_.push_back(db);
}

void Store::close_idle_readers() {
  std::vector<sqlite3*> idle;
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    idle.swap(idle_readers_);
  }
  for (sqlite3* db : idle) close_connection(db);
  if (checkpointer_) checkpointer_->wait_for_pass();
}

Store::~Store() {
  // A checkpoint in flight finishes first; the writer's connection, closed
  // last, folds what is left.
  checkpointer_.reset();
  close_idle_readers();
  sqlite3_finalize(data_version_stmt_);
  if (db_) {
    sqlite3_wal_hook(db_, nullptr, nullptr);
    close_connection(db_);
  }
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
