#pragma once
// The history's search index: every run of three characters of each entry's
// URL and method, folded for case, kept in step with the history table by
// triggers. It narrows a text search to the entries that hold all the runs
// of the searched text; the caller still checks each candidate with the
// search's own condition, so the index never decides what matches.
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace velkin {

// Creates the index with its triggers, and the blocks' newest createdAt
// (below) with theirs, each filled from the stored entries, when the file
// lacks them (a new file, a file made by an earlier version, a
// restored backup). Best effort: without it searches are only slower.
void add_history_search(sqlite3* db);

// The distinct runs of three characters (code points) of the text, in order
// of first appearance; none for a text shorter than three characters or one
// holding a nul character, which the index cannot serve.
std::vector<std::string> text_trigrams(const std::string& text);

// The index's MATCH expression that narrows a search for text with these
// runs to a few candidates: the run that the fewest entries seem to hold,
// judged from where its oldest entries lie among all entries, when fewer
// than `rare_below` entries hold it (counted). nullopt when every run looked
// at is common (a plain walk finds matches sooner) or the file has no index.
std::optional<std::string> rare_trigrams_match(sqlite3* db, const std::vector<std::string>& trigrams,
                                               int64_t rare_below);

// Entries are grouped in blocks of 2^kHistoryBlockShift row numbers; the
// history_blocks table keeps each block's newest createdAt, raised by every
// write and never lowered.
constexpr int kHistoryBlockShift = 12;

// Bounds the createdAt of entries by row number: read once in a read
// transaction, it answers for that transaction's view.
class NewestBelow {
 public:
  // nullopt when the file has no block table (or holds a createdAt that is
  // not text, which the bound cannot compare).
  static std::optional<NewestBelow> load(sqlite3* db);
  // A createdAt no entry with a row number up to `rowid` exceeds ("" when
  // there is none). Compared as SQLite compares text, byte by byte.
  const std::string* at_or_below(int64_t rowid) const;

 private:
  std::vector<int64_t> blocks_;      // ascending
  std::vector<std::string> newest_;  // newest of this block and all below
};

}  // namespace velkin
