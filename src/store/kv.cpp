/*
 * Keeps JSON values as text in the kv table; a read takes the text out inside the store call and
 * parses it only after that call has returned, throwing when it does not parse.
 */
#include "store/kv.hpp"

#include <optional>

#include "base/json_text.hpp"

namespace velkin {

json get_kv(Store& store, const std::string& key) {
  std::optional<std::string> text = store.with([&](sqlite3* db) -> std::optional<std::string> {
    Stmt s(db, "SELECT value FROM kv WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.column_text(0);
  });
  if (!text) return nullptr;
  JsonSyntaxError error;
  auto value = parse_json_text(*text, error);
  if (!value) throw app_error_from_json(error.description, error.line, error.column);
  return std::move(*value);
}

void set_kv(Store& store, const std::string& key, const json& value) {
  // Null is kept as the absence of a row, so get_kv answers null for it just as for a key never
  // set.
  if (value.is_null()) {
    store.with([&](sqlite3* db) {
      Stmt s(db, "DELETE FROM kv WHERE key = ?1");
      s.bind(1, key);
      s.run();
    });
    return;
  }
  std::string text = dump_json(value);
  store.with([&](sqlite3* db) {
    Stmt s(db, "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.bind(1, key).bind(2, text);
    s.run();
  });
}

}  // namespace velkin
