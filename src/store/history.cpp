#include "store/history.hpp"

#include <limits>
#include <memory>
#include <queue>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/json_text.hpp"
#include "base/params.hpp"
#include "store/history_search.hpp"

namespace velkin {

namespace {

struct HistoryRow {
  std::string id;
  std::string project_id;
  std::optional<std::string> environment_id;
  std::optional<std::string> request_id;
  std::string created_at;
  std::string method;
  std::string url;
  std::optional<int64_t> status;
  std::optional<int64_t> duration;
  std::optional<int64_t> size;
  std::optional<std::string> error;
  std::string data;
};

// A run of three characters that fewer entries than this hold makes a search
// for it go through the search index: testing that many candidates costs
// about what a plain walk spends to fill a page when matches are common.
constexpr int64_t kRareTrigram = 2000;
// A page that ends further in than this is found without a floor.
constexpr int64_t kMaxKeep = 100000;
// How much of a walk runs before a search tries the index instead, in
// thousands of SQLite's steps: about 460 entries tested, enough for a page
// of 100 when one entry in four or five matches. Judging the runs then
// costs about as much again, far less than testing more entries when
// matches are rare.
constexpr int kWalkBudget = 4;

using Value = std::variant<std::string, int64_t>;

int spend(void* budget) { return --*static_cast<int*>(budget) < 0; }

// Binds the values to the statement's parameters 1, 2, ... in order.
void bind_all(Stmt& s, const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    if (const auto* text = std::get_if<std::string>(&values[i]))
      s.bind(idx, *text);
    else
      s.bind(idx, std::get<int64_t>(values[i]));
  }
}

// The documents of the statement's rows as a JSON array, each as stored.
// With a budget (> 0), nullopt once the statement has run that long.
std::optional<std::string> run_listing(sqlite3* db, const std::string& sql, const std::vector<Value>& bound,
                                       int budget) {
  Stmt s(db, sql, keep_prepared);
  bind_all(s, bound);
  if (budget > 0) sqlite3_progress_handler(db, 1000, spend, &budget);
  struct Unset {
    sqlite3* db;
    bool set;
    ~Unset() {
      if (set) sqlite3_progress_handler(db, 0, nullptr, nullptr);
    }
  } unset{db, budget > 0};
  std::string out = "[";
  for (;;) {
    int rc = sqlite3_step(s.raw());
    if (rc == SQLITE_ROW) {
      if (out.size() > 1) out += ',';
      append_row_document_text(s, out);
    } else if (rc == SQLITE_DONE) {
      out += ']';
      return out;
    } else if ((rc & 0xff) == SQLITE_INTERRUPT && budget < 0) {
      return std::nullopt;
    } else {
      throw_db_code(db, rc);
    }
  }
}

// The lowest row number that the first `keep` entries of a narrowed search
// can lie at, found by reading its candidates newest row first (`sql` gives
// each match's row number and createdAt in that order): once `keep` matches
// are found and no entry below the last one read can be newer than the
// least new of them (by the blocks' bound), the rest cannot reach the page.
// Entries with equal createdAt come later row first, so one below at the
// bound itself comes after them too. The lowest int64 when no bound helps.
int64_t page_floor(sqlite3* db, const std::string& sql, const std::vector<Value>& bound, int64_t keep) {
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  auto newest = NewestBelow::load(db);
  if (!newest) return kNone;
  Stmt s(db, sql, keep_prepared);
  bind_all(s, bound);
  struct Found {
    std::string created_at;
    int64_t row;
  };
  // a before b in the answer; the queue keeps the least new on top.
  auto before = [](const Found& a, const Found& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.row > b.row;
  };
  std::priority_queue<Found, std::vector<Found>, decltype(before)> kept(before);
  while (s.step()) {
    if (s.column_type(1) != SQLITE_TEXT) return kNone;
    int64_t row = s.column_i64(0);
    kept.push(Found{s.column_text(1), row});
    if (static_cast<int64_t>(kept.size()) > keep) kept.pop();
    if (static_cast<int64_t>(kept.size()) == keep && row > kNone &&
        *newest->at_or_below(row - 1) <= kept.top().created_at)
      return row;
  }
  return kNone;
}

}  // namespace

Store::Write history_write(const json& e) {
  auto row = std::make_shared<HistoryRow>();
  row->id = required_str_field(e, "id");
  row->project_id = required_str_field(e, "projectId");
  row->environment_id = document_str(e, "environmentId");
  row->request_id = document_str(e, "requestId");
  row->created_at = required_str_field(e, "createdAt");
  row->method = required_str_field(e, "method");
  row->url = required_str_field(e, "url");
  row->status = optional_i64_param(e, "status");
  row->duration = optional_i64_param(e, "durationMs");
  row->size = optional_i64_param(e, "size");
  row->error = document_str(e, "error");
  row->data = dump_json(e);
  return [row](sqlite3* db) {
    const HistoryRow& r = *row;
    Stmt s(
        db,
        "INSERT OR REPLACE INTO history (id, project_id, environment_id, request_id, created_at, method, url, status, "
        "duration_ms, size, error, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        keep_prepared);
    s.bind(1, r.id).bind(2, r.project_id).bind(3, r.environment_id).bind(4, r.request_id).bind(5, r.created_at);
    s.bind(6, r.method).bind(7, r.url).bind(8, r.status).bind(9, r.duration).bind(10, r.size).bind(11, r.error);
    s.bind(12, r.data);
    s.run();
  };
}

void add_history(Store& store, const json& e) { store.with(history_write(e)); }

std::optional<json> get_history(Store& store, const std::string& id) {
  return store.read([&](sqlite3* db) -> std::optional<json> {
    Stmt s(db, "SELECT data FROM history WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return row_document(s);
  });
}

std::string escape_like(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

JsonText history_list_text(Store& store, const HistoryFilter& f) {
  // Fixed pieces of SQL; every value the caller gave is bound. The
  // conditions after the project's are written once for each of the two
  // ways to the rows, with the history table's columns under `t`.
  std::vector<Value> values;
  std::vector<std::string> trigrams;
  auto conditions = [&](const char* t) {
    std::string sql;
    values.clear();
    if (f.query && !f.query->empty()) {
      std::string pattern = "%" + escape_like(*f.query) + "%";
      sql += std::string(" AND (") + t + "url LIKE ? ESCAPE '\\' OR " + t + "method LIKE ? ESCAPE '\\')";
      values.emplace_back(pattern);
      values.emplace_back(pattern);
    }
    if (f.method && !f.method->empty()) {
      sql += std::string(" AND ") + t + "method = ? COLLATE NOCASE";
      values.emplace_back(*f.method);
    }
    if (f.status) {
      const std::string& st = *f.status;
      if (st == "2xx" || st == "3xx" || st == "4xx" || st == "5xx") {
        int64_t base = (st[0] - '0') * 100;
        sql += std::string(" AND ") + t + "status BETWEEN ? AND ?";
        values.emplace_back(base);
        values.emplace_back(base + 99);
      } else if (st == "error") {
        sql += std::string(" AND ") + t + "error IS NOT NULL";
      } else {
        throw AppError("invalid_params", "unknown status class '" + st + "'");
      }
    }
    values.emplace_back(f.limit);
    values.emplace_back(f.offset);
    return sql;
  };
  // The plain way: the project's entries newest first through its
  // (project_id, created_at) index, each tested in turn until the page is
  // full. Entries with equal created_at come in that index's order, the
  // later row first.
  std::string walk =
      "SELECT data FROM history WHERE project_id = ?" + conditions("") + " ORDER BY created_at DESC LIMIT ? OFFSET ?";
  std::vector<Value> walk_values = values;
  walk_values.insert(walk_values.begin(), f.project_id);
  // The indexed way for a searched text that some rare run of three
  // characters narrows: only the entries that the search index names are
  // tested, with the same conditions, then put in the plain way's order.
  // Only candidates from a row number on are read: see page_floor.
  std::string narrowed =
      "SELECT data FROM history WHERE rowid IN (SELECT h.rowid FROM history_search CROSS JOIN history AS h ON "
      "h.rowid = history_search.rowid WHERE history_search MATCH ? AND h.project_id = ?" +
      conditions("h.") +
      " AND history_search.rowid >= ? ORDER BY h.created_at DESC, h.rowid DESC LIMIT ? OFFSET ?) ORDER BY "
      "created_at DESC, rowid DESC";
  // The same candidates and test, newest row first, for page_floor.
  std::string newest_first =
      "SELECT h.rowid, h.created_at FROM history_search CROSS JOIN history AS h ON h.rowid = history_search.rowid "
      "WHERE history_search MATCH ? AND h.project_id = ?" +
      conditions("h.") + " ORDER BY history_search.rowid DESC";
  // Entries up to the end of the page; none when the page is unbounded.
  int64_t keep = 0;
  if (f.limit > 0 && f.limit <= kMaxKeep && f.offset <= kMaxKeep) keep = std::max<int64_t>(f.offset, 0) + f.limit;
  if (f.query && !f.query->empty()) trigrams = text_trigrams(*f.query);
  return store.read([&](sqlite3* db) -> JsonText {
    if (!trigrams.empty() && escape_like(*f.query).size() + 2 <=
                                 static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))) {
      // When matches are common the walk fills the page at once; only a
      // walk that runs long is worth the index's look-ups.
      if (auto page = run_listing(db, walk, walk_values, kWalkBudget)) return {std::move(*page)};
      if (auto match = rare_trigrams_match(db, trigrams, kRareTrigram)) {
        // One view of the file for the bound, the floor and the page.
        return Store::run_transaction(db, [&](sqlite3* d) -> JsonText {
          int64_t floor = std::numeric_limits<int64_t>::min();
          if (keep > 0) {
            std::vector<Value> bound(values.begin(), values.end() - 2);  // without LIMIT and OFFSET
            bound.insert(bound.begin(), {Value(*match), Value(f.project_id)});
            floor = page_floor(d, newest_first, bound, keep);
          }
          std::vector<Value> bound = values;
          bound.insert(bound.end() - 2, Value(floor));
          bound.insert(bound.begin(), {Value(*match), Value(f.project_id)});
          return {std::move(*run_listing(d, narrowed, bound, 0))};
        });
      }
    }
    return {std::move(*run_listing(db, walk, walk_values, 0))};
  });
}

int64_t prune_history(Store& store, const std::string& project_id, const std::string& cutoff) {
  return store.with([&](sqlite3* db) {
    Stmt s(db, "DELETE FROM history WHERE project_id = ?1 AND created_at < ?2");
    s.bind(1, project_id).bind(2, cutoff);
    s.run();
    return static_cast<int64_t>(sqlite3_changes64(db));
  });
}

void clear_history(Store& store, const std::string& project_id) {
  store.with([&](sqlite3* db) {
    Stmt s(db, "DELETE FROM history WHERE project_id = ?1");
    s.bind(1, project_id);
    s.run();
  });
}

std::string history_cutoff(int64_t now, int64_t days) {
  // Saturating: a cutoff outside the years 0 to 9999 is clamped by the
  // formatter to the first or last instant it can write.
  __int128 ms = static_cast<__int128>(now) - static_cast<__int128>(days) * 86400000;
  if (ms > std::numeric_limits<int64_t>::max()) ms = std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) ms = std::numeric_limits<int64_t>::min();
  return rfc3339_millis(static_cast<int64_t>(ms));
}

}  // namespace velkin
