#pragma once
// One cookie jar per project (RFC 6265): Set-Cookie parsing and writing,
// cookie dates, the jar's stored JSON form, matching stored cookies to a
// request URL and storing the cookies a response sets.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "store/store.hpp"

namespace velkin {

enum class SameSite { Strict, Lax, None };

// A Set-Cookie value as the server sent it: name, value and each attribute
// either absent or present with its value.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;  // as sent, a leading "." included
  std::optional<std::string> path;    // as sent
  std::optional<int64_t> expires;     // Unix seconds, UTC
  std::optional<int64_t> max_age;     // seconds; 0 for zero or negative values
  bool secure = false;
  bool http_only = false;
  bool partitioned = false;
  std::optional<SameSite> same_site;

  bool operator==(const Cookie&) const = default;
};

// Parses a Set-Cookie value; nullopt when it holds no name-value pair or an
// empty name. Unknown and malformed attributes are ignored.
std::optional<Cookie> parse_set_cookie(std::string_view text);
// The cookie in Set-Cookie form: "name=value" and its attributes in a fixed
// order (HttpOnly, SameSite, Partitioned, Secure, Path, Domain, Max-Age,
// Expires).
std::string write_set_cookie(const Cookie& cookie);

// RFC 6265 cookie-date ("Wed, 21 Oct 2015 07:28:00 GMT" and the looser forms
// servers send) as Unix seconds.
std::optional<int64_t> parse_cookie_date(std::string_view text);
// "Wed, 21 Oct 2015 07:28:00 GMT"
std::string format_cookie_date(int64_t unix_seconds);
// "2015-10-21T07:28:00Z"
std::string format_rfc3339_seconds(int64_t unix_seconds);
// An RFC 3339 date and time with any offset, as Unix seconds (fraction dropped).
std::optional<int64_t> parse_rfc3339(std::string_view text);
// "2015-10-21 7:28:00.0 +00:00:00": the expiry text of a response's cookie.
std::string format_response_expires(int64_t unix_seconds);

// True when every byte is printable ASCII (32 to 126) or TAB.
bool is_printable_header_value(std::string_view text);

// The parts of a request URL that cookies are matched against.
struct CookieUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 addresses keep their brackets
  std::string path;    // "/" when empty; no query or fragment
};
std::optional<CookieUrl> parse_cookie_url(std::string_view url);

enum class CookieDomainKind { HostOnly, Suffix, NotPresent, Empty };

struct StoredCookie {
  Cookie cookie;
  std::string path;
  bool path_from_attribute = false;
  CookieDomainKind domain_kind = CookieDomainKind::HostOnly;
  std::string domain;              // the host or the domain; "" for NotPresent and Empty
  std::optional<int64_t> expires;  // Unix seconds, UTC; nullopt: ends with the session

  const std::string& domain_key() const { return domain; }
  // Expired at the moment `now_ms` when its time is at or before it.
  bool expired_at(int64_t now_ms) const { return expires && *expires * 1000 <= now_ms; }
};

// A cookie as the RPC results carry it.
struct CookieRecord {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::string> expires;
  std::optional<bool> http_only;
  std::optional<bool> secure;
};
json cookies_to_json(const std::vector<CookieRecord>& records);
// The record of a response's cookie: Domain without one leading ".", Path,
// Expires as format_response_expires writes it, and the two flags only when
// present.
CookieRecord response_cookie_record(const Cookie& cookie);

class CookieJar {
 public:
  // Inserts, replacing the cookie with the same domain key, path and name.
  void insert(StoredCookie cookie);
  // Removes by the three exact keys; true when a cookie went. Emptied path and
  // domain entries go too.
  bool remove(const std::string& domain_key, const std::string& path, const std::string& name);
  void clear() { cookies_.clear(); }
  bool empty() const { return cookies_.empty(); }
  size_t size() const;
  const StoredCookie* find(const std::string& domain_key, const std::string& path, const std::string& name) const;

  // Every cookie, expired ones included.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [d, paths] : cookies_)
      for (const auto& [p, names] : paths)
        for (const auto& [n, c] : names) f(c);
  }

  // The name and value of each unexpired cookie that a request to `url`
  // receives: domain and path match, Secure only for https and the loopback
  // hosts, HttpOnly only for http and https. Longer paths come first.
  std::vector<std::pair<std::string, std::string>> matching(std::string_view url, int64_t now_ms) const;
  // The Cookie header text of matching(): "a=1; b=2", "" when none match.
  std::string cookie_header(std::string_view url, int64_t now_ms) const;

  // Stores one cookie as received from `url` with the RFC 6265 storage rules.
  // False when it is rejected (domain mismatch, HttpOnly from another scheme,
  // a URL without a host). An already expired cookie removes the stored one
  // with the same keys and is not kept.
  bool store(const Cookie& cookie, std::string_view url, int64_t now_ms);
  // Parses each printable value and stores it; answers how many parsed
  // (rejected cookies count as parsed).
  size_t store_from_response(std::string_view url, const std::vector<std::string>& set_cookie_values, int64_t now_ms);

 private:
  std::map<std::string, std::map<std::string, std::map<std::string, StoredCookie>>> cookies_;
};

// The jar's stored form: a two-space indented JSON array of
// {raw_cookie, path, domain, expires} and one line feed.
std::string write_stored_jar(const CookieJar& jar);
// Throws AppError "cookies" "corrupt cookie jar: {reason}".
CookieJar read_stored_jar(std::string_view text);

// The project's jar ("SELECT jar FROM cookies"); empty when it has no row.
CookieJar load_cookie_jar(Store& store, const std::string& project_id);
// Writes the whole jar as the project's row (one upsert).
void save_cookie_jar(Store& store, const std::string& project_id, const CookieJar& jar);

// The operations of the cookies.* methods. `jar_lock` is the cookie-jar lock,
// taken before the store's mutex.
std::vector<CookieRecord> list_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id, int64_t now_ms);
void delete_cookie(std::mutex& jar_lock, Store& store, const std::string& project_id, const std::string& domain,
                   const std::string& path, const std::string& name);
void clear_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id);

}  // namespace velkin
