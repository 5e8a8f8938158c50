// The history's search index: searches through it answer exactly what the
// plain walk answers, and the index stays in step with every change.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "store/history.hpp"
#include "store/history_search.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

// The listing's answer read back as a document.
static json listing(Store& store, const HistoryFilter& filter) {
  return json::parse(history_list_text(store, filter).text);
}

namespace {

std::vector<std::string> ids(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["id"].get<std::string>());
  return out;
}

json entry(const std::string& id, const std::string& created, const std::string& method, const std::string& url,
           json status = nullptr, const std::string& project = "p") {
  json e = {{"id", id}, {"projectId", project}, {"createdAt", created}, {"method", method}, {"url", url}};
  if (!status.is_null()) e["status"] = status;
  return e;
}

bool has_search_index(Store& store) {
  return store.with([](sqlite3* db) {
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'history_search%'");
    s.step();
    return s.column_i64(0) > 0;
  });
}

void drop_search_index(Store& store) {
  store.with([](sqlite3* db) {
    exec_batch(db,
               "DROP TRIGGER IF EXISTS history_search_insert; DROP TRIGGER history_search_delete; "
               "DROP TRIGGER history_search_update; DROP TABLE history_search;");
  });
  store.close_idle_readers();
}

// FTS5's own check that the index holds exactly the stored texts.
void expect_index_in_step(Store& store) {
  store.with([](sqlite3* db) {
    EXPECT_NO_THROW(exec_batch(db, "INSERT INTO history_search(history_search) VALUES ('integrity-check')"));
  });
}

// Texts that search semantics can trip on: LIKE's wildcards and escape,
// ASCII-only case folding beside non-ASCII letters the index folds, runs of
// multi-byte characters, quotes that the index's query language uses.
const std::vector<json> kFixture = {
    entry("pct", "2024-01-01T00:00:01.000Z", "GET", "https://api.test/rate/50%/off", 200),
    entry("pct2", "2024-01-01T00:00:02.000Z", "GET", "https://api.test/rate/500/off", 201),
    entry("und", "2024-01-01T00:00:03.000Z", "POST", "https://x.test/a_b/c", 404),
    entry("undx", "2024-01-01T00:00:03.000Z", "POST", "https://x.test/aXb/c", 200),
    entry("bs", "2024-01-01T00:00:03.000Z", "PUT", "https://x.test/path\\with\\back", 500),
    entry("caps", "2024-01-01T00:00:03.000Z", "get", "https://API.Example.COM/Users", 200),
    entry("cafe", "2024-01-01T00:00:04.000Z", "GET", "https://x.test/caf\u00e9/\u00c9COLE", 302),
    entry("cafe2", "2024-01-01T00:00:04.000Z", "GET", "https://x.test/CAF\u00c9/\u00e9cole", 200),
    entry("cjk", "2024-01-01T00:00:05.000Z", "GET", "https://x.test/\u65e5\u672c\u8a9e/\u30c6\u30b9\u30c8", 200),
    entry("emoji", "2024-01-01T00:00:05.000Z", "PATCH", "https://x.test/\U0001F600\U0001F600\U0001F600ok", 204),
    entry("quote", "2024-01-01T00:00:06.000Z", "OPTIONS", "https://x.test/say\"hi\"", 200),
    entry("k", "2024-01-01T00:00:06.000Z", "GET", "https://x.test/\u212aelvin", 200),
    entry("other", "2024-01-01T00:00:06.000Z", "GET", "https://api.test/rate/50%/off", 200, "q"),
};

const std::vector<std::string> kQueries = {
    // served by the index (three characters or more)
    "50%", "0%/", "a_b", "h\\w", "\\wi", "api.example", "USERS", "caf\u00e9", "CAF\u00c9", "\u00e9cole", "\u00c9COLE",
    "\u00c9co", "\u65e5\u672c\u8a9e", "\u672c\u8a9e/", "\U0001F600\U0001F600\U0001F600", "\U0001F600ok", "y\"h",
    "\"hi\"", "tch", "OPT", "kelvin", "\u212ael", "x.test", "nothing-like-it", "https://x.test/path\\with\\back",
    "' OR 1=1 --", "\"", "a\" OR \"b",
    // too short for the index: the plain walk
    "%", "_", "\\", "a", "\u00e9", "\u65e5\u672c", "\U0001F600", "ET"};

// A listing filter of the comparison tables.
struct Filter {
  std::optional<std::string> method, status;
  int64_t limit, offset;
};

// The ids each query answers under each filter, in the project "p".
std::vector<std::vector<std::string>> listings(Store& store, const std::vector<std::string>& queries,
                                               const std::vector<Filter>& filters) {
  std::vector<std::vector<std::string>> out;
  for (const auto& q : queries)
    for (const auto& f : filters) {
      HistoryFilter h;
      h.project_id = "p";
      h.query = q;
      h.method = f.method;
      h.status = f.status;
      h.limit = f.limit;
      h.offset = f.offset;
      out.push_back(ids(listing(store, h)));
    }
  return out;
}

}  // namespace

TEST(HistorySearch, IndexedAndPlainSearchesAnswerTheSame) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  ASSERT_TRUE(has_search_index(store));
  store.with([](sqlite3* db) {
    exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}'), ('q', 'Q', '{}')");
  });
  for (const auto& e : kFixture) add_history(store, e);
  // Replaced entries move to new rows, so equal createdAt no longer follow
  // the order of the ids or of the first writes.
  add_history(store, kFixture[2]);
  add_history(store, kFixture[6]);
  // Newer entries that no query of three characters or more matches: a walk
  // for one of those runs long, so the search goes through the index.
  store.transaction([](sqlite3* db) {
    for (int i = 0; i < 1500; ++i)
      history_write(entry("fill" + std::to_string(i), "2025-01-01T00:00:00.000Z", "HEAD",
                          "https://fill.test/n/" + std::to_string(i), 200))(db);
  });

  const std::vector<Filter> filters = {{{}, {}, 100, 0},        {{}, {}, 2, 1},       {{}, {}, -1, 0},
                                       {{}, {}, 0, 0},          {{}, {}, 3, -5},      {{}, {}, 100, 99},
                                       {"get", {}, 100, 0},     {{}, "2xx", 100, 0},  {{}, "3xx", -1, 1},
                                       {"POST", "4xx", 100, 0}, {{}, "error", 100, 0}};
  auto run_all = [&] { return listings(store, kQueries, filters); };

  // Every query of three characters or more goes through the index here:
  // no run of them is common in so few entries.
  store.with([](sqlite3* db) {
    for (const auto& q : kQueries) {
      auto runs = text_trigrams(q);
      EXPECT_EQ(rare_trigrams_match(db, runs, 2000).has_value(), !runs.empty()) << q;
    }
  });
  auto indexed = run_all();
  // The searches above went through the index: an entry written behind its
  // back is not found through it.
  HistoryFilter hidden;
  hidden.project_id = "p";
  hidden.query = "hidden-zq";
  store.with([](sqlite3* db) { exec_batch(db, "DROP TRIGGER history_search_insert"); });
  add_history(store, entry("hidden", "2026-01-01T00:00:00.000Z", "HEAD", "https://h.test/hidden-zq"));
  EXPECT_TRUE(listing(store, hidden).empty());
  drop_search_index(store);
  store.with([](sqlite3* db) { exec_batch(db, "DELETE FROM history WHERE id = 'hidden'"); });
  auto plain = run_all();
  ASSERT_EQ(indexed.size(), plain.size());
  for (size_t i = 0; i < indexed.size(); ++i)
    EXPECT_EQ(indexed[i], plain[i]) << "query " << kQueries[i / filters.size()] << ", filter " << i % filters.size();

  // A few answers spelled out, so that both ways agreeing on nothing fails.
  auto list = [&](const std::string& q) {
    HistoryFilter h;
    h.project_id = "p";
    h.query = q;
    return ids(listing(store, h));
  };
  EXPECT_EQ(list("50%"), std::vector<std::string>{"pct"});
  EXPECT_EQ(list("a_b"), std::vector<std::string>{"und"});
  EXPECT_EQ(list("h\\w"), std::vector<std::string>{"bs"});
  EXPECT_EQ(list("caf\u00e9"), std::vector<std::string>{"cafe"});  // LIKE folds ASCII letters only
  EXPECT_EQ(list("\u00c9COLE"), std::vector<std::string>{"cafe"});
  EXPECT_EQ(list("y\"h"), std::vector<std::string>{"quote"});
  EXPECT_EQ(list("api.example"), std::vector<std::string>{"caps"});
  EXPECT_EQ(list("tch"), std::vector<std::string>{"emoji"});
  // Equal createdAt: the later row first.
  EXPECT_EQ(list("x.test"),
            (std::vector<std::string>{"k", "quote", "emoji", "cjk", "cafe", "cafe2", "und", "bs", "undx"}));
}

TEST(HistorySearch, TheRarestRunNarrowsOnlyWhenCountedRare) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with([](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}')"); });
  // "all" in every entry; "few" in five; "mix" in every tenth of the oldest
  // 160 entries, which makes it look rare, and in each of the 40 newest.
  store.transaction([](sqlite3* db) {
    for (int i = 0; i < 200; ++i) {
      std::string url = "https://t.test/all";
      if (i >= 160 || i % 10 == 0) url += "/mix";
      if (i % 40 == 7) url += "/few";
      char created[32];
      std::snprintf(created, sizeof created, "2024-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
      history_write(entry("e" + std::to_string(i), created, "GET", url, 200))(db);
    }
  });
  store.with([](sqlite3* db) {
    struct Case {
      std::vector<std::string> runs;
      std::optional<std::string> match;
    };
    const std::vector<Case> cases = {
        {{"all", "few"}, "\"few\""},    {{"few", "all"}, "\"few\""}, {{"all", "mix", "few"}, "\"few\""},
        {{"all", "mix"}, std::nullopt},  // 56 entries hold "mix": counted, not rare below 50
        {{"all"}, std::nullopt},        {{"zzz", "all"}, "\"zzz\""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(rare_trigrams_match(db, c.runs, 50), c.match) << c.runs.size() << " runs, first " << c.runs[0];
    }
    // Below a higher bar the same run narrows.
    EXPECT_EQ(rare_trigrams_match(db, {"all", "mix"}, 100), std::optional<std::string>("\"mix\""));
  });
  HistoryFilter f;
  f.project_id = "p";
  f.query = "/few";
  EXPECT_EQ(ids(listing(store, f)), (std::vector<std::string>{"e167", "e127", "e87", "e47", "e7"}));
  f.query = "mix";
  f.limit = 3;
  f.offset = 39;
  EXPECT_EQ(ids(listing(store, f)), (std::vector<std::string>{"e160", "e150", "e140"}));
}

TEST(HistorySearch, PagesReadNewestRowFirstMatchThePlainWalk) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with([](sqlite3* db) {
    exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}'), ('q', 'Q', '{}')");
  });
  // Several blocks of row numbers. createdAt runs with the rows in threes
  // (equal within each three), except entries written late with an old
  // time, one early entry with a time later than a whole block, and another
  // project's entries in between.
  auto created = [](int n) {
    char out[32];
    std::snprintf(out, sizeof out, "2024-01-%02dT%02d:%02d:00.000Z", 1 + n / 1440, n / 60 % 24, n % 60);
    return std::string(out);
  };
  const int rows = 3 * (1 << kHistoryBlockShift) + 500;
  store.transaction([&](sqlite3* db) {
    for (int i = 0; i < rows; ++i) {
      int t = i / 3;
      if (i % 97 == 0 && i > 3000) t -= 1000;
      if (i == 50) t = (1 << kHistoryBlockShift) / 3 + 200;
      std::string url = "https://s.test/" + std::string(i % 7 == 0 ? "hit" : "miss") + "/" + std::to_string(i % 5);
      json status = i % 4 == 0 ? json(404) : json(200);
      history_write(
          entry("r" + std::to_string(i), created(t), i % 2 ? "GET" : "POST", url, status, i % 11 == 0 ? "q" : "p"))(db);
    }
  });
  // An entry replaced moves to the newest row with its old time.
  add_history(store, entry("r7", created(2), "GET", "https://s.test/hit/2", 200));

  // Every block's newest createdAt, and each bound the newest of all below.
  store.read([&](sqlite3* db) {
    auto newest = NewestBelow::load(db);
    ASSERT_TRUE(newest.has_value());
    Stmt s(db, "SELECT max(created_at) FROM history WHERE rowid <= ?1");
    for (int64_t row : {int64_t{1}, int64_t{60}, int64_t{4095}, int64_t{4096}, int64_t{9000}, int64_t{rows + 1}}) {
      s.reset();
      s.bind(1, row);
      s.step();
      EXPECT_GE(*newest->at_or_below(row), s.column_text(0)) << row;
    }
    EXPECT_EQ(*newest->at_or_below(-1), "");  // no block below the first
  });

  // The last one common: the plain walk either way.
  const std::vector<std::string> queries = {"hit", "/hit/2", "s.test/hit/", "miss/3"};
  const std::vector<Filter> filters = {{{}, {}, 100, 0},    {{}, {}, 2, 1},         {{}, {}, 1, 0},
                                       {{}, {}, 5, 300},    {{}, {}, 3, -5},        {{}, {}, 0, 0},
                                       {{}, {}, -1, 2},     {"get", "2xx", 50, 10}, {{}, "4xx", 7, 40},
                                       {{}, {}, 100, 2000}, {{}, {}, 4, 100000}};
  auto run_all = [&] { return listings(store, queries, filters); };
  store.with([&](sqlite3* db) {
    for (size_t i = 0; i < queries.size(); ++i)
      EXPECT_EQ(rare_trigrams_match(db, text_trigrams(queries[i]), 2000).has_value(), i + 1 < queries.size()) << i;
  });
  auto indexed = run_all();
  drop_search_index(store);
  auto plain = run_all();
  ASSERT_EQ(indexed.size(), plain.size());
  for (size_t i = 0; i < indexed.size(); ++i)
    EXPECT_EQ(indexed[i], plain[i]) << "query " << queries[i / filters.size()] << ", filter " << i % filters.size();
  // A few answers spelled out, so that both ways agreeing on nothing fails.
  EXPECT_EQ(plain[1], (std::vector<std::string>{"r12768", "r12761"}));
}

TEST(HistorySearch, TrigramsAreRunsOfThreeCodePoints) {
  EXPECT_EQ(text_trigrams("abcd"), (std::vector<std::string>{"abc", "bcd"}));
  EXPECT_EQ(text_trigrams("aaaa"), std::vector<std::string>{"aaa"});
  EXPECT_EQ(text_trigrams("\u00e9t\u00e9s"), (std::vector<std::string>{"\u00e9t\u00e9", "t\u00e9s"}));
  EXPECT_EQ(text_trigrams("\U0001F600\u65e5x"), std::vector<std::string>{"\U0001F600\u65e5x"});
  EXPECT_TRUE(text_trigrams("ab").empty());
  EXPECT_TRUE(text_trigrams("\u65e5\u672c").empty());
  EXPECT_TRUE(text_trigrams(std::string("a\0bc", 4)).empty());
  EXPECT_TRUE(text_trigrams("ab\xff").empty());
}

TEST(HistorySearch, IndexFollowsEveryChangeAndIsAddedToOlderFiles) {
  TempDir dir;
  auto path = dir / "velkin.db";
  {
    Store store(path, Store::open(path));
    store.with([](sqlite3* db) {
      exec_batch(db, "INSERT INTO projects (id, name, data) VALUES ('p', 'P', '{}'), ('q', 'Q', '{}')");
    });
    // A file of an earlier version: entries written without the index.
    drop_search_index(store);
    for (const auto& e : kFixture) add_history(store, e);
  }
  Store store(path, Store::open(path));
  ASSERT_TRUE(has_search_index(store));
  expect_index_in_step(store);
  HistoryFilter f;
  f.project_id = "p";
  f.query = "rate/50";
  EXPECT_EQ(ids(listing(store, f)), (std::vector<std::string>{"pct2", "pct"}));

  // Replaced, pruned, cleared, removed with the project, written by group
  // commit, changed in place.
  add_history(store, entry("pct", "2024-02-01T00:00:00.000Z", "GET", "https://api.test/rate/51/off", 200));
  EXPECT_EQ(ids(listing(store, f)), std::vector<std::string>{"pct2"});
  expect_index_in_step(store);
  EXPECT_EQ(prune_history(store, "p", "2024-01-01T00:00:03.000Z"), 1);
  EXPECT_TRUE(listing(store, f).empty());
  expect_index_in_step(store);
  std::promise<std::optional<AppError>> done;
  store.commit_together(history_write(entry("late", "2025-01-01T00:00:00.000Z", "GET", "https://z.test/rate/50")),
                        [&](std::optional<AppError> e) { done.set_value(e); });
  EXPECT_FALSE(done.get_future().get().has_value());
  EXPECT_EQ(ids(listing(store, f)), std::vector<std::string>{"late"});
  store.with([](sqlite3* db) { exec_batch(db, "UPDATE history SET url = 'https://z.test/moved' WHERE id = 'late'"); });
  EXPECT_TRUE(listing(store, f).empty());
  expect_index_in_step(store);
  clear_history(store, "p");
  f.query = "x.test";
  EXPECT_TRUE(listing(store, f).empty());
  store.with([](sqlite3* db) { exec_batch(db, "DELETE FROM projects WHERE id = 'q'"); });
  f.project_id = "q";
  f.query = "api.test";
  EXPECT_TRUE(listing(store, f).empty());
  expect_index_in_step(store);
  store.with([](sqlite3* db) {
    Stmt s(db, "SELECT count(*) FROM history_search WHERE history_search MATCH '\"tes\"'");
    s.step();
    EXPECT_EQ(s.column_i64(0), 0);
  });
}
