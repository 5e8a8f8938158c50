#include "store/history_search.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "store/store.hpp"

namespace velkin {

namespace {

const char* const kSearchParts[] = {"history_search", "history_search_insert", "history_search_delete",
                                    "history_search_update"};

// External content (the history table holds the texts), no positions and no
// column sizes: the index answers only which entries hold a run.
const char* kSearchIndex = R"SQL(
DROP TRIGGER IF EXISTS history_search_insert;
DROP TRIGGER IF EXISTS history_search_delete;
DROP TRIGGER IF EXISTS history_search_update;
DROP TABLE IF EXISTS history_search;
CREATE VIRTUAL TABLE history_search USING fts5(url, method, content='history', content_rowid='rowid',
  tokenize='trigram', detail='none', columnsize=0);
CREATE TRIGGER history_search_insert AFTER INSERT ON history BEGIN
  INSERT INTO history_search(rowid, url, method) VALUES (new.rowid, new.url, new.method);
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON history BEGIN
  INSERT INTO history_search(history_search, rowid, url, method) VALUES ('delete', old.rowid, old.url, old.method);
END;
CREATE TRIGGER history_search_update AFTER UPDATE ON history BEGIN
  INSERT INTO history_search(history_search, rowid, url, method) VALUES ('delete', old.rowid, old.url, old.method);
  INSERT INTO history_search(rowid, url, method) VALUES (new.rowid, new.url, new.method);
END;
INSERT INTO history_search(history_search) VALUES ('rebuild');
)SQL";

const char* const kBlockParts[] = {"history_blocks", "history_blocks_insert", "history_blocks_update"};

// The newest createdAt among the entries of each block of row numbers (the
// row number shifted right by kHistoryBlockShift). Raised by every write of
// an entry, never lowered: an entry removed leaves its block's value as it
// was, which stays an upper bound.
std::string blocks_schema() {
  std::string sql = R"SQL(
DROP TRIGGER IF EXISTS history_blocks_insert;
DROP TRIGGER IF EXISTS history_blocks_update;
DROP TABLE IF EXISTS history_blocks;
CREATE TABLE history_blocks (block INTEGER PRIMARY KEY, newest TEXT NOT NULL);
CREATE TRIGGER history_blocks_insert AFTER INSERT ON history BEGIN
  INSERT INTO history_blocks(block, newest) VALUES (new.rowid >> @SHIFT@, new.created_at)
    ON CONFLICT(block) DO UPDATE SET newest = excluded.newest WHERE excluded.newest > newest;
END;
CREATE TRIGGER history_blocks_update AFTER UPDATE ON history BEGIN
  INSERT INTO history_blocks(block, newest) VALUES (new.rowid >> @SHIFT@, new.created_at)
    ON CONFLICT(block) DO UPDATE SET newest = excluded.newest WHERE excluded.newest > newest;
END;
INSERT INTO history_blocks(block, newest) SELECT rowid >> @SHIFT@, max(created_at) FROM history GROUP BY 1;
)SQL";
  const std::string shift = std::to_string(kHistoryBlockShift);
  for (size_t at; (at = sql.find("@SHIFT@")) != std::string::npos;) sql.replace(at, 7, shift);
  return sql;
}

// At most this many runs of a long text are looked at, spread over it.
constexpr size_t kMaxProbes = 12;
// How many of a run's oldest entries are read to judge how densely the
// history holds it. The index reads a run's entries oldest first at little
// cost; newest first costs several times as much.
constexpr int64_t kSample = 16;

std::string quoted(const std::string& run) {
  std::string out = "\"";
  for (char c : run) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Runs `batch` when any of the named schema objects is missing. Best effort:
// a file that cannot take it now (read-only, locked, no history table) gets
// it at a later open.
template <size_t N>
void add_missing(sqlite3* db, const char* const (&names)[N], const std::string& batch) {
  std::string sql = "SELECT count(*) FROM sqlite_master WHERE name IN (?1";
  for (size_t i = 2; i <= N; ++i) sql += ", ?" + std::to_string(i);
  Stmt s(db, sql + ")");
  for (size_t i = 0; i < N; ++i) s.bind(static_cast<int>(i + 1), names[i]);
  s.step();
  if (s.column_i64(0) == static_cast<int64_t>(N)) return;
  try {
    Store::run_transaction(db, [&](sqlite3* d) { exec_batch(d, batch.c_str()); });
  } catch (const AppError&) {
    // left for a later open
  }
}

}  // namespace

void add_history_search(sqlite3* db) {
  add_missing(db, kBlockParts, blocks_schema());
  add_missing(db, kSearchParts, kSearchIndex);
}

std::vector<std::string> text_trigrams(const std::string& text) {
  std::vector<std::string> out;
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text)) return out;
  std::vector<size_t> starts;  // where each code point begins
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  for (size_t i = 0; i + 3 < starts.size(); ++i) {
    std::string run = text.substr(starts[i], starts[i + 3] - starts[i]);
    if (std::find(out.begin(), out.end(), run) == out.end()) out.push_back(std::move(run));
  }
  return out;
}

std::optional<std::string> rare_trigrams_match(sqlite3* db, const std::vector<std::string>& trigrams,
                                               int64_t rare_below) {
  if (trigrams.empty()) return std::nullopt;
  std::optional<Stmt> sample;
  try {
    sample.emplace(db, "SELECT rowid FROM history_search WHERE history_search MATCH ?1 LIMIT ?2", keep_prepared);
  } catch (const AppError&) {
    return std::nullopt;  // no index in this file
  }
  // The span of the entries' row numbers, which a run's entries are spread
  // over. An empty history has nothing to narrow.
  Stmt bounds(db, "SELECT (SELECT min(rowid) FROM history), (SELECT max(rowid) FROM history)", keep_prepared);
  if (!bounds.step() || bounds.is_null(0)) return std::nullopt;
  const int64_t oldest = bounds.column_i64(0);
  const double span = static_cast<double>(bounds.column_i64(1) - oldest + 1);
  // Each run's share of the entries, judged from how far its oldest entries
  // reach: a run that the first kSample entries all hold is common, one
  // whose kSample-th entry lies a thousand rows in holds about one entry in
  // a thousand. A run with fewer entries than that is counted outright.
  size_t probes = std::min(trigrams.size(), kMaxProbes);
  double fewest = 0;
  std::string rarest;
  for (size_t p = 0; p < probes; ++p) {
    const std::string& run = trigrams[probes == trigrams.size() ? p : p * (trigrams.size() - 1) / (probes - 1)];
    std::string term = quoted(run);
    sample->reset();
    sample->bind(1, term).bind(2, kSample);
    int64_t seen = 0, reach = oldest;
    while (sample->step()) {
      ++seen;
      reach = sample->column_i64(0);
    }
    double held_by = seen < kSample ? static_cast<double>(seen)
                                    : kSample * span / static_cast<double>(std::max<int64_t>(reach - oldest + 1, 1));
    if (rarest.empty() || held_by < fewest) {
      fewest = held_by;
      rarest = term;
    }
    if (seen < kSample) break;  // no run narrows much further
  }
  // The judgement only chooses the run; whether it narrows enough is
  // counted, so a run that is rare among old entries and common among new
  // ones is not taken for rare.
  if (fewest >= 2.0 * static_cast<double>(rare_below)) return std::nullopt;
  Stmt count(db, "SELECT count(*) FROM (SELECT 1 FROM history_search WHERE history_search MATCH ?1 LIMIT ?2)",
             keep_prepared);
  count.bind(1, rarest).bind(2, rare_below);
  count.step();
  if (count.column_i64(0) >= rare_below) return std::nullopt;
  return rarest;
}

std::optional<NewestBelow> NewestBelow::load(sqlite3* db) {
  std::optional<Stmt> s;
  try {
    s.emplace(db, "SELECT block, newest FROM history_blocks ORDER BY block", keep_prepared);
  } catch (const AppError&) {
    return std::nullopt;  // a file without them
  }
  NewestBelow out;
  while (s->step()) {
    if (s->column_type(1) != SQLITE_TEXT) return std::nullopt;
    std::string newest = s->column_text(1);
    if (!out.newest_.empty() && out.newest_.back() > newest) newest = out.newest_.back();
    out.blocks_.push_back(s->column_i64(0));
    out.newest_.push_back(std::move(newest));
  }
  return out;
}

const std::string* NewestBelow::at_or_below(int64_t rowid) const {
  static const std::string none;
  int64_t block = rowid >> kHistoryBlockShift;
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), block);
  if (it == blocks_.begin()) return &none;
  return &newest_[static_cast<size_t>(it - blocks_.begin() - 1)];
}

}  // namespace velkin
