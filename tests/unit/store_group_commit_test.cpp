#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/history.hpp"
#include "store/project_jars.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {

json entry(const std::string& id, const std::string& project = "p") {
  return {
      {"id", id}, {"projectId", project}, {"createdAt", "2024-05-01T10:00:00.000Z"}, {"method", "GET"}, {"url", "u"}};
}

int64_t count_rows(sqlite3* db, const std::string& id) {
  Stmt s(db, "SELECT count(*) FROM history WHERE id = ?1");
  s.bind(1, id);
  s.step();
  return s.column_i64(0);
}

}  // namespace

// Writes that queue while a round commits go together in the next round; one
// that fails there is undone alone, and every answer comes after the commit
// that holds its write.
TEST(GroupCommit, AFailingWriteIsUndoneAloneAndTheRestOfItsRoundCommits) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with([](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}')"); });
  int commits = 0;
  store.with([&](sqlite3* db) {
    sqlite3_commit_hook(
        db, [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  });
  // What another connection sees when each answer is given.
  sqlite3* other = Store::open(dir / "velkin.db");
  std::vector<std::string> answers(4);
  auto answer = [&](size_t i, std::string id) {
    return [&, i, id](std::optional<AppError> failure) {
      answers[i] =
          failure ? failure->code + ": " + failure->message : "ok, visible " + std::to_string(count_rows(other, id));
    };
  };

  std::promise<void> started, queued;
  std::thread first([&] {
    store.commit_together(
        [&](sqlite3* db) {
          started.set_value();
          queued.get_future().wait();
          history_write(entry("h0"))(db);
        },
        answer(0, "h0"));
  });
  started.get_future().wait();
  store.commit_together(history_write(entry("h1")), answer(1, "h1"));
  // Changes something, then fails: its own change is undone with it.
  store.commit_together(
      [](sqlite3* db) {
        history_write(entry("h2"))(db);
        history_write(entry("h2-orphan", "no-such-project"))(db);
      },
      answer(2, "h2"));
  store.commit_together(history_write(entry("h3")), answer(3, "h3"));
  EXPECT_EQ(answers, std::vector<std::string>(4)) << "answered before any commit";
  queued.set_value();
  first.join();

  EXPECT_EQ(answers, (std::vector<std::string>{"ok, visible 1", "ok, visible 1", "db: FOREIGN KEY constraint failed",
                                               "ok, visible 1"}));
  EXPECT_EQ(commits, 2);
  for (const char* id : {"h2", "h2-orphan"}) EXPECT_EQ(count_rows(other, id), 0) << id;
  sqlite3_close_v2(other);

  // A write that throws something other than an AppError answers an internal error.
  std::string outcome;
  store.commit_together(
      [](sqlite3*) { throw std::runtime_error("boom"); },
      [&](std::optional<AppError> failure) { outcome = failure ? failure->code + ": " + failure->message : "ok"; });
  EXPECT_EQ(outcome, "internal: internal error: boom");
}

// While a round holds the database's write lock, the cookie jars answer
// without waiting for its commit. Another connection's change made before
// the round is seen during it; one made after it is seen at the next use.
TEST(GroupCommit, JarsAnswerDuringARoundAndStillSeeOtherConnectionsChanges) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto store = std::make_shared<Store>(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store->with([](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}')"); });
  // Another process's engine on the same file.
  auto other_store = std::make_shared<Store>(dir / "velkin.db", Store::open(dir / "velkin.db"));
  ProjectJars jars(store), other(other_store);
  const std::string url = "http://api.test/";
  const int64_t now = 1'700'000'000'000;
  EXPECT_EQ(jars.cookie_header("p", url, now), "");
  other.store_from_response("p", url, {"a=1"}, now);

  // Round one holds back the two writes queued behind it; round two stops
  // in its second write, after its first has taken the write lock.
  std::promise<void> first_started, let_first_go, second_holding, let_second_go;
  std::thread committer([&] {
    store->commit_together(
        [&](sqlite3* db) {
          first_started.set_value();
          let_first_go.get_future().wait();
          history_write(entry("h0"))(db);
        },
        [](std::optional<AppError>) {});
  });
  first_started.get_future().wait();
  store->commit_together(history_write(entry("h1")), [](std::optional<AppError>) {});
  store->commit_together(
      [&](sqlite3*) {
        second_holding.set_value();
        let_second_go.get_future().wait();
      },
      [](std::optional<AppError>) {});
  let_first_go.set_value();
  second_holding.get_future().wait();

  auto during = std::async(std::launch::async, [&] { return jars.cookie_header("p", url, now); });
  bool answered = during.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "waited for the round";
  // No other connection can commit while the round holds the lock.
  sqlite3* third = nullptr;
  EXPECT_EQ(sqlite3_open_v2((dir / "velkin.db").c_str(), &third, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(third, "INSERT INTO kv (key, value) VALUES ('k', '1')", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(third);
  let_second_go.set_value();
  committer.join();
  EXPECT_EQ(during.get(), "a=1");

  other.store_from_response("p", url, {"b=2"}, now);
  EXPECT_EQ(jars.cookie_header("p", url, now), "a=1; b=2");
  // This store's own commits leave the jar as it is.
  jars.store_from_response("p", url, {"c=3"}, now);
  store->commit_together(history_write(entry("h2")), [](std::optional<AppError>) {});
  EXPECT_EQ(jars.cookie_header("p", url, now), "a=1; b=2; c=3");
  EXPECT_EQ(other.cookie_header("p", url, now), "a=1; b=2; c=3");
}
