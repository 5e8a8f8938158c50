#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {

sqlite3* open_file(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
  return db;
}

int statements_on(sqlite3* db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

constexpr const char* kSelect = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";

struct Files {
  TempDir dir;
  sqlite3* writer;
  sqlite3* reader;
  Files() {
    writer = open_file(dir / "kept.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec_batch(writer,
               "PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"
               "CREATE VIRTUAL TABLE s USING fts5(x, tokenize='trigram'); INSERT INTO s VALUES ('abcdef');");
    reader = open_file(dir / "kept.db", SQLITE_OPEN_READONLY);
  }
  ~Files() {
    close_connection(reader);
    close_connection(writer);
  }
};

}  // namespace

TEST(KeptStatements, TakenBackOnlyWhenIdleAndNeverAnotherOwnersStatement) {
  Files f;
  {
    // Two of the same text in use at once are two statements, each with
    // its own bindings and position.
    Stmt a(f.reader, kSelect, keep_prepared);
    a.bind(1, 2);
    ASSERT_TRUE(a.step());
    Stmt b(f.reader, kSelect, keep_prepared);
    b.bind(1, 1);
    ASSERT_TRUE(b.step());
    EXPECT_EQ(a.column_i64(0), 2);
    EXPECT_EQ(b.column_i64(0), 1);
    // A statement prepared the usual way is never taken for a kept one.
    Stmt plain(f.reader, kSelect);
    plain.bind(1, 3);
    ASSERT_TRUE(plain.step());
    Stmt c(f.reader, kSelect, keep_prepared);
    c.bind(1, 3);
    ASSERT_TRUE(c.step());
    EXPECT_EQ(plain.column_i64(0), 3);
    EXPECT_NE(c.raw(), plain.raw());
  }
  const int kept = statements_on(f.reader);
  EXPECT_EQ(kept, 3);
  for (int i = 0; i < 50; ++i) {
    Stmt s(f.reader, kSelect, keep_prepared);
    EXPECT_FALSE(s.step()) << "bindings are cleared between uses";
  }
  EXPECT_EQ(statements_on(f.reader), kept) << "later uses take the kept statements back";

  // A text that does not compile throws and leaves nothing behind.
  EXPECT_THROW(Stmt(f.reader, "SELECT nothing FROM nowhere", keep_prepared), AppError);
  EXPECT_EQ(statements_on(f.reader), kept);
}

TEST(KeptStatements, AStatementLeftMidwayHoldsNoSnapshot) {
  Files f;
  {
    Stmt s(f.reader, kSelect, keep_prepared);
    s.bind(1, 0);
    ASSERT_TRUE(s.step());  // left after the first of three rows
  }
  exec_batch(f.writer, "INSERT INTO t VALUES (4)");
  // Nothing of the reader's keeps the log: it can be emptied at once.
  int log = -1, folded = -1;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(f.writer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &folded), SQLITE_OK);
  EXPECT_EQ(log, 0);
  Stmt s(f.reader, kSelect, keep_prepared);
  s.bind(1, 4);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_i64(0), 4) << "the next use sees the later commit";

  // Kept statements on a connection with the search index's own statements:
  // closing finalizes only the kept ones (the files' destructor closes).
  Stmt m(f.writer, "SELECT rowid FROM s WHERE s MATCH ?1", keep_prepared);
  m.bind(1, "bcd");
  EXPECT_TRUE(m.step());
}
