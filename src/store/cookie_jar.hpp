#pragma once
// One cookie jar per project (RFC 6265): matching stored cookies to a request
// URL, storing the cookies a response sets, and the cookie records the RPC
// results carry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "store/cookie_date.hpp"
#include "store/set_cookie.hpp"

namespace velkin {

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

}  // namespace velkin
