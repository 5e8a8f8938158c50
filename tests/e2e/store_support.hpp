#pragma once
// Helpers of the store tests: exact answer lines and a second, read-only
// look at the engine's database file.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/engine_process.hpp"

namespace velkin::test {

// Sends one request with id 1 and answers the raw answer line.
inline std::string answer_line(Engine& e, const std::string& method, const json& params) {
  e.send(1, method, params);
  auto line = e.read_line();
  return line ? *line : "<no answer>";
}

// A read-only connection to a database file, for checking columns.
class Db {
 public:
  explicit Db(const std::filesystem::path& file, bool writable = false) {
    sqlite3_open_v2(file.c_str(), &db_, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* raw() { return db_; }

  // Every row of a query, each column as text ("NULL" for NULL), joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      return {"error: " + std::string(sqlite3_errmsg(db_))};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += "|";
        const unsigned char* t = sqlite3_column_text(s, i);
        row += sqlite3_column_type(s, i) == SQLITE_NULL ? "NULL" : std::string(reinterpret_cast<const char*>(t));
      }
      out.push_back(row);
    }
    if (rc != SQLITE_DONE) out.push_back("error: " + std::string(sqlite3_errmsg(db_)));
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<none>" : r.front();
  }
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    std::string msg;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) msg = err ? err : "error";
    sqlite3_free(err);
    return msg;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace velkin::test
