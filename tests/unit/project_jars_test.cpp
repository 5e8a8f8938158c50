#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "store/history.hpp"
#include "store/project_jars.hpp"
#include "store/store.hpp"
#include "store/stored_jar.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {

using namespace std::chrono_literals;

const std::string kUrl = "http://api.test/";
const int64_t kNow = 1'700'000'000'000;

json entry(const std::string& id) {
  return {{"id", id}, {"projectId", "p"}, {"createdAt", "2024-05-01T10:00:00.000Z"}, {"method", "GET"}, {"url", "u"}};
}

std::shared_ptr<Store> open_store(const std::filesystem::path& file) {
  auto store = std::make_shared<Store>(file, Store::open(file));
  store->with(
      [](sqlite3* db) { exec_batch(db, "INSERT OR IGNORE INTO projects (id, name, data) VALUES ('p', 'P', '{}')"); });
  return store;
}

// The stored form of a jar holding the given Set-Cookie values.
std::string stored_text(const std::vector<std::string>& set_cookies) {
  CookieJar jar;
  jar.store_from_response(kUrl, set_cookies, kNow);
  return write_stored_jar(jar);
}

void commit_history(Store& store, const std::string& id) {
  std::promise<std::optional<AppError>> done;
  store.commit_together(history_write(entry(id)), [&](std::optional<AppError> f) { done.set_value(std::move(f)); });
  auto failure = done.get_future().get();
  ASSERT_FALSE(failure) << failure->message;
}

std::set<std::string> header_cookies(const std::string& header) {
  std::set<std::string> out;
  std::istringstream in(header);
  for (std::string part; std::getline(in, part, ';');) out.insert(part.substr(part.find_first_not_of(' ')));
  return out;
}

}  // namespace

// Another connection (another process's engine, a tool) changes the row on
// the same file: the next use sees it, whether or not this store committed
// in between; this store's own commits leave the jar as it is.
TEST(ProjectJars, SeeEveryChangeAnotherConnectionMakesToTheRow) {
  TempDir dir;
  auto store = open_store(dir / "velkin.db");
  ProjectJars jars(store);
  sqlite3* other = Store::open(dir / "velkin.db");
  auto outside = [&](const char* sql, const std::optional<std::string>& text) {
    Stmt s(other, sql);
    if (text) s.bind(1, *text);
    s.run();
  };
  const char* upsert =
      "INSERT INTO cookies (project_id, jar) VALUES ('p', ?1) ON CONFLICT(project_id) DO UPDATE SET jar = excluded.jar";

  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "");
  outside(upsert, stored_text({"a=1"}));
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "a=1");

  jars.store_from_response("p", kUrl, {"b=2"}, kNow);
  commit_history(*store, "h1");
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "a=1; b=2");

  // Changed outside, then this store commits before the next use.
  outside(upsert, stored_text({"c=3"}));
  commit_history(*store, "h2");
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "c=3");

  // Changed outside twice between two uses, the second time back to the same length.
  outside(upsert, stored_text({"d=4"}));
  outside(upsert, stored_text({"e=5"}));
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "e=5");

  outside("DELETE FROM cookies WHERE project_id = 'p'", std::nullopt);
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "");
  EXPECT_TRUE(jars.list("p", kNow).empty());

  // A corrupt row written outside is reported, and a good one mends the jar.
  outside(upsert, std::string("{"));
  EXPECT_THROW(jars.cookie_header("p", kUrl, kNow), AppError);
  outside(upsert, stored_text({"f=6"}));
  EXPECT_EQ(jars.cookie_header("p", kUrl, kNow), "f=6");
  sqlite3_close_v2(other);
}

// A use of the jar never waits for the store's writer: not while it holds
// its mutex before a round, nor while a round holds the write lock. It still
// sees what another connection committed before.
TEST(ProjectJars, AnswerWhileTheWriterIsBusy) {
  TempDir dir;
  auto store = open_store(dir / "velkin.db");
  ProjectJars jars(store);
  jars.store_from_response("p", kUrl, {"a=1"}, kNow);
  sqlite3* other = Store::open(dir / "velkin.db");
  exec_batch(other, ("UPDATE cookies SET jar = '" + stored_text({"a=1", "b=2"}) + "' WHERE project_id = 'p'").c_str());
  sqlite3_close_v2(other);

  std::promise<void> holding, release;
  std::thread writer([&] {
    store->with([&](sqlite3*) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  auto use = std::async(std::launch::async, [&] { return jars.cookie_header("p", kUrl, kNow); });
  bool answered = use.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "waited for the writer's mutex";
  release.set_value();
  writer.join();
  EXPECT_EQ(use.get(), "a=1; b=2");
}

// Sends reading one jar at once share it; each read that begins after
// another connection changed the row sees that change or a later one.
TEST(ProjectJars, ReadsAtOnceSeeEachOutsideChangeCommittedBeforeThem) {
  TempDir dir;
  auto store = open_store(dir / "velkin.db");
  ProjectJars jars(store);
  jars.store_from_response("p", kUrl, {"n=0"}, kNow);
  sqlite3* other = Store::open(dir / "velkin.db");
  constexpr int kChanges = 40;
  std::atomic<int> committed{0};
  std::atomic<int> stale{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      for (;;) {
        const int before = committed.load();
        const std::string header = jars.cookie_header("p", kUrl, kNow);
        ++reads;
        if (header.rfind("n=", 0) != 0 || std::stoi(header.substr(2)) < before) ++stale;
        if (before == kChanges) return;
      }
    });
  }
  for (int i = 1; i <= kChanges; ++i) {
    Stmt s(other, "UPDATE cookies SET jar = ?1 WHERE project_id = 'p'");
    s.bind(1, stored_text({"n=" + std::to_string(i)}));
    s.run();
    committed.store(i);
    std::this_thread::sleep_for(1ms);
  }
  for (auto& t : readers) t.join();
  sqlite3_close_v2(other);
  EXPECT_EQ(stale.load(), 0) << "of " << reads.load() << " reads";
}

// Many sends storing and sending cookies beside history commits: no change
// is lost to a reload and every one is in the store when its call returns.
TEST(ProjectJars, ConcurrentChangesBesideCommitsAreAllKept) {
  TempDir dir;
  auto store = open_store(dir / "velkin.db");
  ProjectJars jars(store);
  constexpr int kThreads = 8, kEach = 30;
  std::vector<std::thread> threads;
  std::atomic<int> unseen{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        jars.store_from_response("p", kUrl, {name + "=1"}, kNow);
        commit_history(*store, "h" + name);
        if (!header_cookies(jars.cookie_header("p", kUrl, kNow)).count(name + "=1")) ++unseen;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(unseen.load(), 0);
  EXPECT_EQ(header_cookies(jars.cookie_header("p", kUrl, kNow)).size(), size_t(kThreads * kEach));
  auto fresh = open_store(dir / "velkin.db");
  ProjectJars reread(fresh);
  EXPECT_EQ(header_cookies(reread.cookie_header("p", kUrl, kNow)).size(), size_t(kThreads * kEach));
}

// Stores that do not wait: each is answered once, only after its change is
// in the file, however many share a write; a write the store refuses is
// answered with its failure and the jar forgets what it lost.
TEST(ProjectJars, StoresAreAnsweredOnceTheirChangeIsDurable) {
  TempDir dir;
  auto store = open_store(dir / "velkin.db");
  ProjectJars jars(store);
  constexpr int kThreads = 16;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> answers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "c" + std::to_string(t);
      bool changed = jars.store_from_response("p", kUrl, {name + "=1"}, kNow, [&, name](std::optional<AppError> f) {
        // What another connection reads when the answer comes.
        sqlite3* other = Store::open(dir / "velkin.db");
        std::string row;
        {
          Stmt s(other, "SELECT jar FROM cookies WHERE project_id = 'p'");
          if (s.step()) row = s.column_text(0);
        }
        sqlite3_close_v2(other);
        std::lock_guard lock(m);
        answers.push_back(f ? f->message : row.find("\"" + name + "=1") != std::string::npos ? "in the file" : row);
        cv.notify_all();
      });
      EXPECT_TRUE(changed);
    });
  }
  for (auto& t : threads) t.join();
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return answers.size() == kThreads; }));
    EXPECT_EQ(answers, std::vector<std::string>(kThreads, "in the file"));
  }
  EXPECT_FALSE(jars.store_from_response("p", kUrl, {"not a cookie"}, kNow, [](std::optional<AppError>) { FAIL(); }));

  // The project has no row in projects, so its jar's row is refused.
  std::promise<std::optional<AppError>> refused;
  jars.store_from_response("ghost", kUrl, {"g=1"}, kNow, [&](std::optional<AppError> f) { refused.set_value(f); });
  auto failure = refused.get_future().get();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "db");
  EXPECT_EQ(jars.cookie_header("ghost", kUrl, kNow), "");
  std::this_thread::sleep_for(10ms);
  std::lock_guard lock(m);
  EXPECT_EQ(answers.size(), size_t(kThreads)) << "answered twice";
}
