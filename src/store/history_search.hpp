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

// Creates the index and its triggers and fills it from the stored entries
// when the file lacks them (a new file, a file made by an earlier version, a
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

}  // namespace velkin
