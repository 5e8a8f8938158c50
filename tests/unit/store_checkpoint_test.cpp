#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/history.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;
namespace fs = std::filesystem;

namespace {

json entry(size_t i) {
  return {{"id", "h" + std::to_string(i)},
          {"projectId", "p"},
          {"createdAt", "2024-05-01T10:00:00.000Z"},
          {"method", "GET"},
          {"url", "http://api.test/items/" + std::to_string(i)},
          {"response", {{"status", 200}, {"bodyText", std::string(4096, 'x')}}}};
}

// Commits the entries [from, to) one commit each and checks every answer.
void commit_each(Store& store, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    std::optional<AppError> failure;
    store.commit_together(history_write(entry(i)), [&](std::optional<AppError> f) { failure = std::move(f); });
    ASSERT_FALSE(failure) << failure->message;
  }
}

int64_t count_history(sqlite3* db) {
  Stmt s(db, "SELECT count(*) FROM history");
  s.step();
  return s.column_i64(0);
}

uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Waits up to 20 s for `done`.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

constexpr uintmax_t kWalBound = 16u << 20;

Store& with_project(Store& store) {
  store.with([](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}')"); });
  return store;
}

}  // namespace

// Under a stream of commits the log is folded into the database file while
// the store stays open, and stays within its bound; the store's readers
// and another connection see every committed write all along.
TEST(Checkpoints, TheLogIsFoldedUnderAStreamOfCommitsAndReadersSeeEveryCommit) {
  TempDir dir;
  const fs::path file = dir / "velkin.db", wal = dir / "velkin.db-wal";
  Store store(file, Store::open(file));
  with_project(store);
  sqlite3* other = Store::open(file);
  uintmax_t largest_wal = 0;
  for (size_t done = 0; done < 3000; done += 300) {
    commit_each(store, done, done + 300);
    EXPECT_EQ(count_history(other), int64_t(done + 300));
    EXPECT_EQ(store.read(count_history), int64_t(done + 300));
    largest_wal = std::max(largest_wal, size_of(wal));
  }
  // 3,000 entries of 4 KB are more than 12 MB: most of it reached the file.
  EXPECT_TRUE(eventually([&] { return size_of(file) > (10u << 20); })) << size_of(file);
  // Twice the bound, and what one pass can fall behind.
  EXPECT_LT(largest_wal, uintmax_t(2 * Checkpointer::kBoundPages + Checkpointer::kCheckpointPages) * (4096 + 24));
  sqlite3_close_v2(other);
}

// A reader that keeps an old snapshot stops the log from starting over, so
// it grows past its bound; once the reader is gone it is emptied without
// any further write, and nothing committed meanwhile is lost.
TEST(Checkpoints, ALogGrownPastItsBoundIsEmptiedOnceTheReaderLeaves) {
  TempDir dir;
  const fs::path file = dir / "velkin.db", wal = dir / "velkin.db-wal";
  Store store(file, Store::open(file));
  with_project(store);
  commit_each(store, 0, 1);
  sqlite3* reader = Store::open(file);
  exec_batch(reader, "BEGIN");
  EXPECT_EQ(count_history(reader), 1);
  size_t written = 1;
  while (size_of(wal) <= kWalBound && written < 20000) {
    commit_each(store, written, written + 100);
    written += 100;
  }
  ASSERT_GT(size_of(wal), kWalBound) << "the reader did not hold the log";
  EXPECT_EQ(count_history(reader), 1) << "the reader's snapshot moved";
  exec_batch(reader, "COMMIT");

  EXPECT_TRUE(eventually([&] { return size_of(wal) < kWalBound; })) << size_of(wal);
  EXPECT_EQ(count_history(reader), int64_t(written));
  EXPECT_EQ(store.read(count_history), int64_t(written));
  sqlite3_close_v2(reader);
}

// Closing the store while its checkpointer is folding a large log loses
// nothing: the file opens again whole, with every entry, and no log left.
TEST(Checkpoints, ClosingWithACheckpointInFlightLosesNothing) {
  TempDir dir;
  const fs::path file = dir / "velkin.db", wal = dir / "velkin.db-wal";
  size_t written = 0;
  for (int round = 0; round < 3; ++round) {
    {
      Store store(file, Store::open(file));
      if (round == 0) with_project(store);
      // One commit of about 8 MB: past the checkpoint threshold at once.
      std::optional<AppError> failure;
      store.commit_together(
          [&](sqlite3* db) {
            for (size_t i = 0; i < 2000; ++i) history_write(entry(written + i))(db);
          },
          [&](std::optional<AppError> f) { failure = std::move(f); });
      ASSERT_FALSE(failure) << failure->message;
      written += 2000;
    }
    EXPECT_FALSE(fs::exists(wal)) << "round " << round;
    Store again(file, Store::open(file));
    EXPECT_EQ(again.read(count_history), int64_t(written));
    again.with([](sqlite3* db) {
      Stmt s(db, "PRAGMA integrity_check");
      ASSERT_TRUE(s.step());
      EXPECT_EQ(s.column_text(0), "ok");
    });
  }
}
