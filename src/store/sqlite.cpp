/*
 * Wraps SQLite statements so that a failed prepare, bind or step becomes an exception, and reads
 * JSON documents from result rows. A Stmt is prepared, bound, stepped and read, then finalized by
 * its destructor, or with keep_prepared left on the connection for the next Stmt with the same
 * SQL. A list per thread records which kept statements are in use, and close_connection finalizes
 * the kept ones before it closes.
 */
#include "store/sqlite.hpp"

#include <algorithm>

#include "base/json_text.hpp"

namespace velkin {

void throw_db(sqlite3* db) { throw app_error_from_db(db ? sqlite3_errmsg(db) : "out of memory"); }

// SQLite's message describes the connection's latest call, so this must run before another call on
// it; the text for rc stands in when there is no message.
void throw_db_code(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  throw app_error_from_db(msg && *msg ? msg : sqlite3_errstr(rc));
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) { prepare(sql, 0); }

namespace {
// Kept statements carry this comment before their text, so that a statement
// prepared the usual way is never taken for one.
constexpr std::string_view kKeptMark = "/*kept*/";

// The kept statements now in use on this thread.
thread_local std::vector<sqlite3_stmt*> t_kept_in_use;

bool is_kept_text(const char* text, std::string_view sql) {
  if (!text) return false;
  std::string_view t(text);
  return t.size() == kKeptMark.size() + sql.size() && t.starts_with(kKeptMark) && t.substr(kKeptMark.size()) == sql;
}
}  // namespace

// Looks on the connection for a free kept statement with the same text and prepares one when there
// is none. A second Stmt with the same SQL while the first is alive gets its own statement, or the
// two would disturb each other's bindings and rows. The in-use list is per thread, so a kept Stmt
// must be destroyed on the thread that made it, and two threads must not use one connection at
// once.
Stmt::Stmt(sqlite3* db, std::string_view sql, KeepPrepared) : db_(db), kept_(true) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (!is_kept_text(sqlite3_sql(s), sql) || std::ranges::find(t_kept_in_use, s) != t_kept_in_use.end()) continue;
    stmt_ = s;
    t_kept_in_use.push_back(s);
    return;
  }
  std::string text;
  text.reserve(kKeptMark.size() + sql.size());
  text.append(kKeptMark).append(sql);
  prepare(text, SQLITE_PREPARE_PERSISTENT);
  t_kept_in_use.push_back(stmt_);
}

void Stmt::prepare(std::string_view sql, unsigned flags) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt_, &tail);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  if (tail && tail < sql.data() + sql.size()) {
    std::string_view rest(tail, sql.data() + sql.size() - tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      // The constructor is about to throw, so the destructor will not run and the statement must
      // be finalized here.
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw app_error_from_db("Multiple statements provided");
    }
  }
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (!kept_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset ends the open read, and clearing the bindings lets go of the bound values before the
  // next user arrives.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  std::erase(t_kept_in_use, stmt_);
}

void close_connection(sqlite3* db) {
  if (!db) return;
  // None of the kept statements is in use now. Others belong to their
  // owners (the search index keeps statements of its own).
  std::vector<sqlite3_stmt*> kept;
  // Collected first and finalized afterwards, because sqlite3_next_stmt needs a live statement to
  // go on from.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    const char* text = sqlite3_sql(s);
    if (text && std::string_view(text).starts_with(kKeptMark)) kept.push_back(s);
  }
  for (sqlite3_stmt* s : kept) sqlite3_finalize(s);
  // With statements of other owners still open, close_v2 puts off the real close until the last is
  // finalized.
  sqlite3_close_v2(db);
}

Stmt& Stmt::bind(int idx, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
// SQLite keeps only the pointer, so the text must stay alive and unchanged until the parameter is
// bound again or cleared.
Stmt& Stmt::bind_static(int idx, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
Stmt& Stmt::bind(int idx, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, idx, v);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
Stmt& Stmt::bind(int idx, double v) {
  int rc = sqlite3_bind_double(stmt_, idx, v);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
Stmt& Stmt::bind_null(int idx) {
  int rc = sqlite3_bind_null(stmt_, idx);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
Stmt& Stmt::bind_blob(int idx, const void* data, size_t len) {
  // A null pointer would bind NULL, so an empty blob passes another pointer and is stored with
  // length zero.
  int rc = sqlite3_bind_blob64(stmt_, idx, len ? data : "", len, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw_db_code(db_, rc);
  return *this;
}
Stmt& Stmt::bind(int idx, const std::optional<std::string>& v) { return v ? bind(idx, *v) : bind_null(idx); }
Stmt& Stmt::bind(int idx, const std::optional<int64_t>& v) { return v ? bind(idx, *v) : bind_null(idx); }

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_db_code(db_, rc);
}

void Stmt::run() {
  while (step()) {
  }
}

// Needed before binding again after a step; parameters not bound anew are NULL.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Stmt::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int64_t Stmt::column_i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

static const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Text";
  }
}

std::string Stmt::column_text(int col) const { return std::string(column_view(col)); }

// The view points into SQLite's memory and ends with the next step, reset or destruction of the
// statement. Types are not converted: a NULL or a number throws.
std::string_view Stmt::column_view(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(stmt_, col);
    throw app_error_from_db(std::string("Invalid column type ") + type_name(t) + " at index: " + std::to_string(col) +
                            ", name: " + (name ? name : ""));
  }
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Stmt::column_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_text(col);
}

std::span<const uint8_t> Stmt::column_blob_view(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_BLOB) {
    const char* name = sqlite3_column_name(stmt_, col);
    throw app_error_from_db(std::string("Invalid column type ") + type_name(t) + " at index: " + std::to_string(col) +
                            ", name: " + (name ? name : ""));
  }
  const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::vector<uint8_t> Stmt::column_blob(int col) const {
  auto bytes = column_blob_view(col);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void exec_batch(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw app_error_from_db(msg);
  }
}

json row_document(const Stmt& stmt) { return document_from_text(stmt.column_text(0)); }

json document_from_text(std::string_view text) {
  JsonSyntaxError error;
  auto doc = parse_json_text(text, error);
  if (!doc) throw app_error_from_db("Conversion error from type Text at index: 0, " + error.text());
  return std::move(*doc);
}

// Valid stored JSON is copied through without being parsed into a document. Anything else goes
// through row_document, which throws for a column that is not text or for text that does not
// parse.
void append_row_document_text(Stmt& stmt, std::string& out) {
  sqlite3_stmt* row = stmt.raw();
  if (sqlite3_column_type(row, 0) == SQLITE_TEXT) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    std::string_view view(text, static_cast<size_t>(sqlite3_column_bytes(row, 0)));
    if (is_json_text(view)) {
      out += view;
      return;
    }
  }
  out += dump_json(row_document(stmt));
}

}  // namespace velkin
