#include "store/backup.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/random.hpp"
#include "base/utf8.hpp"

namespace velkin {

namespace {

namespace fs = std::filesystem;

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  fs::path ca = fs::weakly_canonical(a, ec);
  if (ec) ca = fs::absolute(a, ec).lexically_normal();
  fs::path cb = fs::weakly_canonical(b, ec);
  if (ec) cb = fs::absolute(b, ec).lexically_normal();
  return ca == cb;
}

// A read-only connection to the file being restored; closed on scope exit.
struct SourceDb {
  sqlite3* db = nullptr;
  ~SourceDb() {
    if (db) sqlite3_close_v2(db);
  }
};

int64_t pragma_i64(sqlite3* db, const char* sql) {
  Stmt s(db, sql);
  return s.step() ? s.column_i64(0) : 0;
}

std::string pragma_text(sqlite3* db, const char* sql) {
  Stmt s(db, sql);
  return s.step() ? s.column_text(0) : std::string();
}

AppError invalid_backup(const char* message) { return AppError("invalid_backup", message); }

}  // namespace

void refuse_live_database_path(const Store& store, const fs::path& path) {
  const fs::path& live = store.file_path();
  for (const fs::path& p : {live, fs::path(live.native() + "-wal"), fs::path(live.native() + "-shm")}) {
    if (same_file(path, p)) throw AppError("invalid_params", "backup path is the live database or one of its files");
  }
}

void create_backup(Store& store, const fs::path& path) {
  if (!is_valid_utf8(path.native())) throw AppError("invalid_params", "backup path is not UTF-8");
  // A NUL would end the name early and put the copy at another path.
  if (path.native().find('\0') != std::string::npos) throw app_error_from_errno(EINVAL);
  fs::path tmp = path.parent_path() / (path.filename().native() + "." + uuid_v4() + ".tmp");
  auto discard = [&] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };
  // The copy holds cookies and history in the clear: it is the owner's alone
  // from the start (the database fills the empty file it is given). When the
  // file cannot be made, the copy below fails on the same folder and says why.
  int created = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) ::close(created);
  try {
    store.with([&](sqlite3* db) {
      Stmt s(db, "VACUUM INTO ?1");
      s.bind(1, tmp.native());
      s.run();
    });
  } catch (...) {
    discard();
    throw;
  }
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      discard();
      throw app_error_from_errno(err);
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    discard();
    throw app_error_from_io(ec);
  }
}

void restore_backup(Store& store, const fs::path& path) {
  SourceDb src;
  const std::string& p = path.native();
  std::error_code ec;
  if (p.find('\0') != std::string::npos || fs::is_directory(path, ec))
    throw invalid_backup("file is not a readable SQLite database");
  if (sqlite3_open_v2(p.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw invalid_backup("file is not a readable SQLite database");
  sqlite3_busy_timeout(src.db, 5000);
  int64_t version = 0;
  try {
    Stmt s(src.db, "PRAGMA user_version");
    if (!s.step()) throw invalid_backup("file is not a SQLite database");
    version = s.column_i64(0);
  } catch (const AppError&) {
    throw invalid_backup("file is not a SQLite database");
  }
  if (version != 1) throw invalid_backup("unsupported schema version");
  for (const char* table : {"projects", "environments", "nodes", "history", "secrets", "cookies", "kv"}) {
    Stmt s(src.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.bind(1, table);
    s.step();
    if (s.column_i64(0) == 0) throw AppError("invalid_backup", std::string("missing table '") + table + "'");
  }
  store.close_idle_readers();
  store.with([&](sqlite3* db) {
    // SQLite copies into a WAL database only between equal page sizes; for a
    // backup with another page size the live file leaves WAL mode for the
    // copy, which it can only do while no other connection has it open.
    bool left_wal = false;
    if (pragma_i64(src.db, "PRAGMA page_size") != pragma_i64(db, "PRAGMA page_size")) {
      std::string mode;
      try {
        mode = pragma_text(db, "PRAGMA journal_mode = DELETE");
      } catch (const AppError&) {
      }
      if (mode != "delete")
        throw app_error_from_db(
            "the backup's page size differs from the live database's, and another connection has the database open");
      left_wal = true;
    }
    auto back_to_wal = [&] {
      if (left_wal) sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    };
    sqlite3_backup* b = sqlite3_backup_init(db, "main", src.db, "main");
    if (!b) {
      back_to_wal();
      throw_db(db);
    }
    int rc = sqlite3_backup_step(b, -1);
    int done = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE || done != SQLITE_OK) {
      AppError error = app_error_from_db(sqlite3_errmsg(db));
      back_to_wal();
      throw error;
    }
    if (left_wal) exec_batch(db, "PRAGMA journal_mode = WAL");
    Store::add_read_indexes(db);
  });
}

}  // namespace velkin
