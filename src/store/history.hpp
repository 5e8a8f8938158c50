#pragma once
// The history of sent requests.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_text.hpp"
#include "store/store.hpp"

namespace velkin {

struct HistoryFilter {
  std::string project_id;
  std::optional<std::string> query;   // found anywhere in the URL or the method
  std::optional<std::string> method;  // exact, ignoring ASCII case
  std::optional<std::string> status;  // "2xx", "3xx", "4xx", "5xx" or "error"
  int64_t limit = 100;
  int64_t offset = 0;
};

// The write that inserts or replaces the entry's row. Reads the entry's
// fields first: throws invalid_params for a missing one.
Store::Write history_write(const json& entry);
// Inserts or replaces the entry's row.
void add_history(Store& store, const json& entry);
// The stored entry, or nullopt.
std::optional<json> get_history(Store& store, const std::string& id);
// Matching entries, newest first, as a JSON array of the stored documents.
// Throws invalid_params for an unknown status class before touching the store.
JsonText history_list_text(Store& store, const HistoryFilter& filter);
// Deletes the project's entries created before the cutoff text; answers how
// many went.
int64_t prune_history(Store& store, const std::string& project_id, const std::string& cutoff);
void clear_history(Store& store, const std::string& project_id);
// The cutoff of a prune: now minus `days` × 86,400 s as RFC 3339 UTC text
// with milliseconds.
std::string history_cutoff(int64_t now_ms, int64_t days);

// Escapes "\", "%" and "_" for a LIKE pattern with ESCAPE '\'.
std::string escape_like(const std::string& text);

}  // namespace velkin
