/*
 * Checks that history is pruned by age and that a failed backup leaves the earlier one in place.
 * Both tests open a fresh store in a temporary folder. The pruning test turns a number of days
 * into a cutoff text and deletes one project's rows by it. The backup test makes writes fail
 * through a process-wide file size limit, lifts the limit, and then runs a backup and a restore
 * that succeed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "store/backup.hpp"
#include "store/history.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

// The listing's answer read back as a document.
static json listing(Store& store, const HistoryFilter& filter) {
  return json::parse(history_list_text(store, filter).text);
}
namespace fs = std::filesystem;

TEST(HistoryPrune, CutoffTextAndStrictBoundary) {
  // 2024-03-10T12:00:00.999Z
  const int64_t now = 1710072000999;
  EXPECT_EQ(history_cutoff(now, 30), "2024-02-09T12:00:00.999Z");
  EXPECT_EQ(history_cutoff(now, 0), "2024-03-10T12:00:00.999Z");
  EXPECT_EQ(history_cutoff(now, -1), "2024-03-11T12:00:00.999Z");
  // Day counts too large to subtract end at the first or last four-digit year, so cutoffs keep one
  // length and still compare as text in time order.
  EXPECT_EQ(history_cutoff(now, INT64_MAX), "0000-01-01T00:00:00.000Z");
  EXPECT_EQ(history_cutoff(now, INT64_MIN), "9999-12-31T23:59:59.999Z");

  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with([](sqlite3* db) {
    exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}'), ('q', 'Q', '{}')");
  });
  // One row lies 1 ms before the 30-day cutoff, one on it and one 1 ms after; a count of one shows
  // that the row on the cutoff stays.
  for (const char* created : {"2024-02-09T12:00:00.998Z", "2024-02-09T12:00:00.999Z", "2024-02-09T12:00:01.000Z"})
    add_history(store, {{"id", created}, {"projectId", "p"}, {"createdAt", created}, {"method", "GET"}, {"url", "u"}});
  add_history(
      store,
      {{"id", "q1"}, {"projectId", "q"}, {"createdAt", "2000-01-01T00:00:00.000Z"}, {"method", "GET"}, {"url", "u"}});
  EXPECT_EQ(prune_history(store, "p", history_cutoff(now, 30)), 1);
  EXPECT_EQ(prune_history(store, "p", history_cutoff(now, 30)), 0);
  HistoryFilter all;
  all.project_id = "p";
  EXPECT_EQ(listing(store, all).size(), 2u);
  all.project_id = "q";
  EXPECT_EQ(listing(store, all).size(), 1u);
  EXPECT_EQ(escape_like(R"(50%_a\b)"), R"(50\%\_a\\b)");
}

TEST(BackupCreate, FailedBackupKeepsThePreviousOne) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  const fs::path target = dir / "backup.db";
  { std::ofstream(target) << "the previous backup"; }

  // Writes beyond 8 KiB fail (EFBIG) while the limit holds.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; once it is ignored,
  // the write returns an error that the backup can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<AppError> failure;
  try {
    create_backup(store, target);
  } catch (const AppError& e) {
    failure = e;
  }
  // Put back before the result is checked: a failing ASSERT leaves the test at once, and later
  // writes of this process would still be limited.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "db");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous backup");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 4);  // store, -wal, -shm, backup

  create_backup(store, target);
  restore_backup(store, target);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 4);
}
