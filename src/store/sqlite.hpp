#pragma once
// A thin layer over the SQLite C interface: prepared statements with
// positional parameters; every failure is thrown as AppError "db".
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

[[noreturn]] void throw_db(sqlite3* db);
[[noreturn]] void throw_db_code(sqlite3* db, int rc);

// Asks a statement to stay prepared on its connection after use.
struct KeepPrepared {};
inline constexpr KeepPrepared keep_prepared{};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  // A statement run often on one connection: the first use prepares it, the
  // later ones take it back, reset, without compiling the text again. While
  // one is in use another of the same text is prepared as usual. A
  // connection is used by one thread at a time, so which of its kept
  // statements are in use is the thread's own knowledge. Close the
  // connection with close_connection, which finalizes them.
  Stmt(sqlite3* db, std::string_view sql, KeepPrepared);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int idx, std::string_view text);
  Stmt& bind(int idx, const char* text) { return bind(idx, std::string_view(text)); }
  Stmt& bind(int idx, const std::string& text) { return bind(idx, std::string_view(text)); }
  // Binds the text without a copy: it must stay as it is until the
  // statement has run and been reset.
  Stmt& bind_static(int idx, std::string_view text);
  Stmt& bind_static(int idx, const std::string& text) { return bind_static(idx, std::string_view(text)); }
  Stmt& bind_static(int idx, const std::optional<std::string>& v) {
    return v ? bind_static(idx, std::string_view(*v)) : bind_null(idx);
  }
  Stmt& bind(int idx, int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Stmt& bind(int idx, double v);
  Stmt& bind_null(int idx);
  Stmt& bind_blob(int idx, const void* data, size_t len);
  Stmt& bind(int idx, const std::optional<std::string>& v);
  Stmt& bind(int idx, const std::optional<int64_t>& v);

  // Steps once: true when a row is ready, false when done.
  bool step();
  // Steps to the end, ignoring rows.
  void run();
  void reset();

  bool is_null(int col) const;
  int column_type(int col) const;
  int64_t column_i64(int col) const;
  double column_double(int col) const;
  // Column as text; throws "db" when it is not text.
  std::string column_text(int col) const;
  // The same text without a copy, valid until the statement steps, is reset
  // or ends.
  std::string_view column_view(int col) const;
  std::optional<std::string> column_opt_text(int col) const;
  std::vector<uint8_t> column_blob(int col) const;
  // A blob without a copy, valid as long as column_view's text.
  std::span<const uint8_t> column_blob_view(int col) const;

  sqlite3_stmt* raw() { return stmt_; }

 private:
  void prepare(std::string_view sql, unsigned flags);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

// Finalizes the statements kept on the connection, then closes it.
void close_connection(sqlite3* db);

// Runs one or more statements given as one text.
void exec_batch(sqlite3* db, const char* sql);

// Reads column 0 as a JSON document (the row mapper of every document list).
json row_document(const Stmt& stmt);
// Reads a stored document's text, failing as row_document does.
json document_from_text(std::string_view text);
// Appends column 0, a document this store wrote as compact JSON text, as it
// is stored; a value that is not whole JSON text is read as row_document
// reads it (and fails as it does).
void append_row_document_text(Stmt& stmt, std::string& out);

}  // namespace velkin
