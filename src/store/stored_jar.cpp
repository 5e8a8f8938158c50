/*
 * Turns a project's cookie jar into JSON text and back, and keeps that text as one row of the
 * cookies table. Reading goes from the row to a parsed array to one StoredCookie per element, and
 * the first malformed part rejects the whole jar; writing goes the opposite way and replaces the
 * whole text. Loads use a reader connection, saves join a commit round, and removing a row runs
 * under the store's mutex. The operations given jar_lock hold it from start to end, so one of them
 * cannot overwrite another's change.
 */
#include "store/stored_jar.hpp"

#include <future>
#include <set>
#include <tuple>

#include "base/json_text.hpp"
#include "store/cookie_date.hpp"

namespace velkin {

namespace {

// Carries the reason from the read helpers up to read_stored_jar, which catches it and makes it an
// AppError. It does not derive from std::exception, so a helper called outside that try would slip
// past handlers written for std::exception.
struct CorruptJar {
  std::string reason;
};

[[noreturn]] void corrupt(std::string reason) { throw CorruptJar{std::move(reason)}; }

std::string kind_text(const json& v) {
  if (v.is_object()) return "a map";
  if (v.is_array()) return "a sequence";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  return "a number";
}

std::pair<std::string, bool> read_path_member(const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_boolean())
    corrupt("`path` must be a string and a boolean, found " + kind_text(v));
  return {v[0].get<std::string>(), v[1].get<bool>()};
}

// Kinds without a value are bare strings, the others one-member objects: {"Suffix": "example.com"}
// gives Suffix and example.com, while an object with a second member is rejected.
std::pair<CookieDomainKind, std::string> read_domain_member(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NotPresent") return {CookieDomainKind::NotPresent, ""};
    if (s == "Empty") return {CookieDomainKind::Empty, ""};
    corrupt("unknown domain variant `" + s + "`");
  }
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    if (!it.value().is_string()) corrupt("domain `" + it.key() + "` must hold a string");
    if (it.key() == "HostOnly") return {CookieDomainKind::HostOnly, it.value().get<std::string>()};
    if (it.key() == "Suffix") return {CookieDomainKind::Suffix, it.value().get<std::string>()};
    corrupt("unknown domain variant `" + it.key() + "`");
  }
  corrupt("`domain` must be a string or a one-member map, found " + kind_text(v));
}

// nullopt means the cookie ends with the session, so an unreadable date has to throw; returning
// nullopt for it would turn a dated cookie into a session one.
std::optional<int64_t> read_expires_member(const json& v) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == "SessionEnd") return std::nullopt;
    corrupt("unknown expires variant `" + v.get<std::string>() + "`");
  }
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    if (it.key() != "AtUtc") corrupt("unknown expires variant `" + it.key() + "`");
    if (!it.value().is_string()) corrupt("`AtUtc` must hold a string");
    auto t = parse_rfc3339(it.value().get_ref<const std::string&>());
    if (!t) corrupt("invalid date and time '" + it.value().get<std::string>() + "'");
    return *t;
  }
  corrupt("`expires` must be a string or a one-member map, found " + kind_text(v));
}

// Accepts an object, whose additional members are ignored, or an array of exactly four values in
// the order raw_cookie, path, domain, expires. Both forms end in the same four pointers into e, so
// the checks below are shared.
StoredCookie read_element(const json& e) {
  const json *raw = nullptr, *path = nullptr, *domain = nullptr, *expires = nullptr;
  if (e.is_object()) {
    auto get = [&](const char* name) -> const json* {
      auto it = e.find(name);
      if (it == e.end()) corrupt(std::string("missing field `") + name + "`");
      return &*it;
    };
    raw = get("raw_cookie");
    path = get("path");
    domain = get("domain");
    expires = get("expires");
  } else if (e.is_array()) {
    if (e.size() != 4) corrupt("invalid length " + std::to_string(e.size()) + ", expected 4 members");
    raw = &e[0];
    path = &e[1];
    domain = &e[2];
    expires = &e[3];
  } else {
    corrupt("expected a cookie, found " + kind_text(e));
  }
  if (!raw->is_string()) corrupt("`raw_cookie` must be a string, found " + kind_text(*raw));
  auto cookie = parse_set_cookie(raw->get_ref<const std::string&>());
  if (!cookie) corrupt("invalid Set-Cookie value '" + raw->get<std::string>() + "'");
  StoredCookie c;
  c.cookie = std::move(*cookie);
  std::tie(c.path, c.path_from_attribute) = read_path_member(*path);
  std::tie(c.domain_kind, c.domain) = read_domain_member(*domain);
  c.expires = read_expires_member(*expires);
  return c;
}

// Finds an object key given twice anywhere in the text.
std::optional<std::string> duplicate_key(std::string_view text) {
  // One key set per object still open, innermost last. A key may therefore recur in nested or
  // sibling objects: {"a":{"a":1}} passes, while {"a":1,"a":2} reports a.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> dup;
  try {
    // The text is parsed again because a finished json object holds a key once and shows no trace
    // of a repeat; the callback sees the keys as they are read. Syntax errors are swallowed here
    // since read_stored_jar reports them from its own parse first.
    json ignored = json::parse(text.begin(), text.end(), [&](int, json::parse_event_t ev, json& parsed) {
      switch (ev) {
        case json::parse_event_t::object_start: open.emplace_back(); break;
        case json::parse_event_t::object_end:
          if (!open.empty()) open.pop_back();
          break;
        case json::parse_event_t::key:
          if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !dup)
            dup = parsed.get<std::string>();
          break;
        default: break;
      }
      return true;
    });
    (void)ignored;
  } catch (const json::exception&) {
  }
  return dup;
}

}  // namespace

std::string write_stored_jar(const CookieJar& jar) {
  // ordered_json writes members in the order they are added, where nlohmann::json would sort them
  // by name.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  jar.for_each([&](const StoredCookie& c) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["raw_cookie"] = write_set_cookie(c.cookie);
    e["path"] = nlohmann::ordered_json::array({c.path, c.path_from_attribute});
    switch (c.domain_kind) {
      // The doubled braces build a one-member object, the shape read_domain_member takes back.
      case CookieDomainKind::HostOnly: e["domain"] = {{"HostOnly", c.domain}}; break;
      case CookieDomainKind::Suffix: e["domain"] = {{"Suffix", c.domain}}; break;
      case CookieDomainKind::NotPresent: e["domain"] = "NotPresent"; break;
      case CookieDomainKind::Empty: e["domain"] = "Empty"; break;
    }
    if (c.expires)
      e["expires"] = {{"AtUtc", format_rfc3339_seconds(*c.expires)}};
    else
      e["expires"] = "SessionEnd";
    arr.push_back(std::move(e));
  });
  // The strict handler throws on bytes that are not valid UTF-8, so such a jar fails to save
  // instead of being stored with altered text.
  try {
    return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
  } catch (const json::exception& e) {
    throw AppError("cookies", e.what());
  }
}

CookieJar read_stored_jar(std::string_view text) {
  try {
    JsonSyntaxError error;
    auto doc = parse_json_text(text, error);
    if (!doc) corrupt(error.text());
    if (!doc->is_array()) corrupt("expected a sequence, found " + kind_text(*doc));
    if (auto dup = duplicate_key(text)) corrupt("duplicate field `" + *dup + "`");
    CookieJar jar;
    for (const json& e : *doc) jar.insert(read_element(e));
    return jar;
  } catch (const CorruptJar& c) {
    throw AppError("cookies", "corrupt cookie jar: " + c.reason);
  }
}

// A missing row gives an empty jar but a corrupt one throws, so delete_cookie stops before it
// could replace unreadable text.
CookieJar load_cookie_jar(Store& store, const std::string& project_id) {
  std::optional<std::string> text = read_cookie_row(store, project_id);
  if (!text) return CookieJar();
  return read_stored_jar(*text);
}

std::optional<std::string> read_cookie_row(Store& store, const std::string& project_id) {
  return store.read([&](sqlite3* db) -> std::optional<std::string> {
    Stmt s(db, "SELECT jar FROM cookies WHERE project_id = ?1");
    s.bind_static(1, project_id);
    if (!s.step()) return std::nullopt;
    return s.column_text(0);
  });
}

bool cookie_row_holds(Store& store, const std::string& project_id, const std::optional<std::string>& text) {
  return store.read([&](sqlite3* db) {
    Stmt s(db, "SELECT jar FROM cookies WHERE project_id = ?1");
    s.bind_static(1, project_id);
    // Without a row only nullopt matches; with one, nullopt gives false. The view points into the
    // statement, so it is compared while s is alive.
    if (!s.step()) return !text;
    return text && s.column_view(0) == *text;
  });
}

void save_cookie_jar(Store& store, const std::string& project_id, const CookieJar& jar) {
  save_stored_jar_text(store, project_id, write_stored_jar(jar));
}

// The write may run later on another thread, so the closure owns the id and shares the text;
// copying the std::function then copies no jar text. Both outlive the statement, as bind_static
// requires.
Store::Write cookie_row_write(std::string project_id, std::shared_ptr<const std::string> text) {
  return [project_id = std::move(project_id), text = std::move(text)](sqlite3* db) {
    Stmt s(db,
           "INSERT INTO cookies (project_id, jar) VALUES (?1, ?2) ON CONFLICT(project_id) DO UPDATE SET jar = "
           "excluded.jar");
    s.bind_static(1, project_id).bind_static(2, *text);
    s.run();
  };
}

// Must not be called with the store's mutex held: the round needs that mutex, and this thread
// would wait for it forever.
void save_stored_jar_text(Store& store, const std::string& project_id, const std::string& text) {
  std::promise<std::optional<AppError>> outcome;
  auto durable = outcome.get_future();
  // The callback may refer to the local promise because get() below keeps this frame alive until
  // the outcome is set.
  store.commit_together(cookie_row_write(project_id, std::make_shared<const std::string>(text)),
                        [&](std::optional<AppError> failure) { outcome.set_value(std::move(failure)); });
  if (std::optional<AppError> failure = durable.get()) throw std::move(*failure);
}

std::vector<CookieRecord> cookie_records(const CookieJar& jar, int64_t now_ms) {
  std::vector<CookieRecord> out;
  jar.for_each([&](const StoredCookie& c) {
    // Expired cookies are only left out of the list; the stored row keeps them.
    if (c.expired_at(now_ms)) return;
    CookieRecord r;
    r.name = c.cookie.name;
    r.value = c.cookie.value;
    if (!c.domain.empty()) r.domain = c.domain;
    r.path = c.path;
    if (c.expires) r.expires = format_rfc3339_seconds(*c.expires);
    r.http_only = c.cookie.http_only;
    r.secure = c.cookie.secure;
    out.push_back(std::move(r));
  });
  return out;
}

// Deleting a row that does not exist is no error.
void delete_cookie_row(Store& store, const std::string& project_id) {
  store.with([&](sqlite3* db) {
    Stmt s(db, "DELETE FROM cookies WHERE project_id = ?1");
    s.bind(1, project_id);
    s.run();
  });
}

std::vector<CookieRecord> list_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id,
                                       int64_t now_ms) {
  std::lock_guard<std::mutex> lock(jar_lock);
  return cookie_records(load_cookie_jar(store, project_id), now_ms);
}

void delete_cookie(std::mutex& jar_lock, Store& store, const std::string& project_id, const std::string& domain,
                   const std::string& path, const std::string& name) {
  std::lock_guard<std::mutex> lock(jar_lock);
  CookieJar jar = load_cookie_jar(store, project_id);
  // The jar is saved even when nothing matched, so a project without a row gains one holding an
  // empty array.
  jar.remove(domain, path, name);
  save_cookie_jar(store, project_id, jar);
}

// Drops the row without parsing it, so this also works on a corrupt jar, where listing and
// deleting a single cookie throw.
void clear_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id) {
  std::lock_guard<std::mutex> lock(jar_lock);
  delete_cookie_row(store, project_id);
}

}  // namespace velkin
