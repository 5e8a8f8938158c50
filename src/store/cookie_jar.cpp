/*
 * Turns request URLs and parsed cookies into entries of an in-memory jar and picks the entries a
 * request gets back. Storing and matching both start at parse_cookie_url and share domain_match,
 * so a cookie is kept under the same host rules by which it is later sent. Entries sit in nested
 * maps keyed by domain, path and name, and those three strings alone decide what replaces or
 * removes what. Callers pass in the time in milliseconds, while expiries are held in seconds.
 * Nothing here takes a lock, so callers sharing a jar between threads must serialize access.
 */
#include "store/cookie_jar.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "store/cookie_date.hpp"

namespace velkin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The latest time an expiry may hold: 9999-12-31T23:59:59Z.
constexpr int64_t kLatestExpiry = 253402300799LL;

// The bound is `<=` so that an empty host or a trailing dot yields one last empty part and fails:
// "1.2.3." is rejected.
bool is_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
    // At most three digits get this far, so stoi cannot throw.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

bool is_ip_address(std::string_view host) {
  return is_ipv4(host) || host.find(':') != std::string_view::npos || (!host.empty() && host.front() == '[');
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // The full IPv4 check keeps a name such as "127.example.com" from passing as loopback.
  return is_ipv4(host) && host.substr(0, 4) == "127.";
}

// RFC 6265 5.1.3.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  // The suffix must begin at a label boundary: for "example.com", "a.example.com" matches but
  // "badexample.com" does not.
  if (host[host.size() - domain.size() - 1] != '.') return false;
  return !is_ip_address(host);
}

// RFC 6265 5.1.4.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() > cookie_path.size() && request_path.substr(0, cookie_path.size()) == cookie_path) {
    if (!cookie_path.empty() && cookie_path.back() == '/') return true;
    // Without a trailing slash in the cookie path the next character must be one: "/docs" covers
    // "/docs/a" but not "/docsx".
    if (request_path[cookie_path.size()] == '/') return true;
  }
  return false;
}

// Cuts at the last slash: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/".
std::string default_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

}  // namespace

// ---- URLs ------------------------------------------------------------------

std::optional<CookieUrl> parse_cookie_url(std::string_view url) {
  // A colon at position 0 is refused, which also guarantees that scheme[0] exists below.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = ascii_lower(url.substr(0, colon));
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  // substr throws when it starts past the end, so a URL that stops after its authority needs this
  // case.
  std::string_view after = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  // User information goes before the port is cut, since it may hold a colon itself: "u:p@Host:80"
  // leaves "Host:80", then "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // A bracketed address contains colons, so it ends at "]" and not at the first colon.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  CookieUrl u;
  u.scheme = std::move(scheme);
  u.host = ascii_lower(host);
  std::string_view path = after.substr(0, after.find_first_of("?#"));
  u.path = path.empty() ? "/" : std::string(path);
  return u;
}

// ---- records ---------------------------------------------------------------

json cookies_to_json(const std::vector<CookieRecord>& records) {
  json out = json::array();
  for (const CookieRecord& r : records) {
    json o = {{"name", r.name}, {"value", r.value}};
    // An absent optional leaves its key out of the object; no null is written.
    if (r.domain) o["domain"] = *r.domain;
    if (r.path) o["path"] = *r.path;
    if (r.expires) o["expires"] = *r.expires;
    if (r.http_only) o["httpOnly"] = *r.http_only;
    if (r.secure) o["secure"] = *r.secure;
    out.push_back(std::move(o));
  }
  return out;
}

CookieRecord response_cookie_record(const Cookie& c) {
  CookieRecord r;
  r.name = c.name;
  r.value = c.value;
  if (c.domain) {
    std::string_view d = *c.domain;
    if (!d.empty() && d.front() == '.') d.remove_prefix(1);
    r.domain = std::string(d);
  }
  r.path = c.path;
  if (c.expires) r.expires = format_response_expires(*c.expires);
  if (c.http_only) r.http_only = true;
  if (c.secure) r.secure = true;
  return r;
}

// ---- the jar ---------------------------------------------------------------

void CookieJar::insert(StoredCookie cookie) {
  // The keys are copied first because the cookie they come from is moved in the next statement.
  std::string d = cookie.domain, p = cookie.path, n = cookie.cookie.name;
  cookies_[d][p].insert_or_assign(n, std::move(cookie));
}

bool CookieJar::remove(const std::string& domain_key, const std::string& path, const std::string& name) {
  auto d = cookies_.find(domain_key);
  if (d == cookies_.end()) return false;
  auto p = d->second.find(path);
  if (p == d->second.end()) return false;
  bool removed = p->second.erase(name) > 0;
  // Emptied maps are erased from the inside out; empty() looks only at the outermost map and would
  // otherwise report cookies that are gone.
  if (p->second.empty()) d->second.erase(p);
  if (d->second.empty()) cookies_.erase(d);
  return removed;
}

size_t CookieJar::size() const {
  size_t n = 0;
  for_each([&](const StoredCookie&) { ++n; });
  return n;
}

// The pointer leads into the jar's own map and dangles once that cookie is removed or the jar is
// cleared.
const StoredCookie* CookieJar::find(const std::string& domain_key, const std::string& path,
                                    const std::string& name) const {
  auto d = cookies_.find(domain_key);
  if (d == cookies_.end()) return nullptr;
  auto p = d->second.find(path);
  if (p == d->second.end()) return nullptr;
  auto n = p->second.find(name);
  return n == p->second.end() ? nullptr : &n->second;
}

std::vector<std::pair<std::string, std::string>> CookieJar::matching(std::string_view url, int64_t now_ms) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto u = parse_cookie_url(url);
  if (!u) return out;
  bool http_like = u->scheme == "http" || u->scheme == "https";
  bool secure_context = u->scheme == "https" || is_loopback_host(u->host);
  // Pointers suffice here, as the jar does not change during this const call.
  std::vector<const StoredCookie*> hits;
  for_each([&](const StoredCookie& c) {
    if (c.expired_at(now_ms)) return;
    switch (c.domain_kind) {
      case CookieDomainKind::HostOnly:
        if (u->host != c.domain) return;
        break;
      case CookieDomainKind::Suffix:
        if (!domain_match(u->host, c.domain)) return;
        break;
      // Cookies of kind NotPresent or Empty are never sent.
      default: return;
    }
    if (!path_match(u->path, c.path)) return;
    if (c.cookie.secure && !secure_context) return;
    if (c.cookie.http_only && !http_like) return;
    hits.push_back(&c);
  });
  // Being stable, the sort leaves paths of equal length in the map's order of domain, path and
  // name, so the result is repeatable.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const StoredCookie* a, const StoredCookie* b) { return a->path.size() > b->path.size(); });
  for (const StoredCookie* c : hits) out.emplace_back(c->cookie.name, c->cookie.value);
  return out;
}

std::string CookieJar::cookie_header(std::string_view url, int64_t now_ms) const {
  std::string out;
  for (const auto& [name, value] : matching(url, now_ms)) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

bool CookieJar::store(const Cookie& cookie, std::string_view url, int64_t now_ms) {
  auto u = parse_cookie_url(url);
  if (!u) return false;
  if (cookie.http_only && u->scheme != "http" && u->scheme != "https") return false;
  StoredCookie c;
  c.cookie = cookie;
  std::string domain_attr;
  if (cookie.domain) {
    std::string_view d = *cookie.domain;
    if (!d.empty() && d.front() == '.') d.remove_prefix(1);
    domain_attr = ascii_lower(d);
  }
  // A Domain attribute that is empty or just "." counts as absent, which makes the cookie
  // host-only.
  if (!domain_attr.empty()) {
    if (!domain_match(u->host, domain_attr)) return false;
    c.domain_kind = CookieDomainKind::Suffix;
    c.domain = domain_attr;
  } else {
    c.domain_kind = CookieDomainKind::HostOnly;
    c.domain = u->host;
  }
  if (cookie.path && !cookie.path->empty() && cookie.path->front() == '/') {
    c.path = *cookie.path;
    c.path_from_attribute = true;
  } else {
    c.path = default_path(u->path);
    c.path_from_attribute = false;
  }
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1500 ms
  // becomes -2 s.
  int64_t now_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  // Max-Age wins over Expires. It is compared with the room left before the limit, so the addition
  // cannot overflow, and the cap also keeps expired_at's multiplication by 1000 in range. Max-Age
  // 0 gives now_s, which already counts as expired and so deletes.
  if (cookie.max_age) {
    c.expires = *cookie.max_age > kLatestExpiry - now_s ? kLatestExpiry : now_s + *cookie.max_age;
  } else if (cookie.expires) {
    c.expires = std::min(*cookie.expires, kLatestExpiry);
  }
  if (c.expired_at(now_ms)) {
    remove(c.domain, c.path, c.cookie.name);
    return true;
  }
  insert(std::move(c));
  return true;
}

// Values are handled in order, so a later one with the same domain, path and name replaces or
// deletes what an earlier one stored.
size_t CookieJar::store_from_response(std::string_view url, const std::vector<std::string>& values, int64_t now_ms) {
  size_t parsed = 0;
  for (const std::string& v : values) {
    if (!is_printable_header_value(v)) continue;
    auto c = parse_set_cookie(v);
    if (!c) continue;
    ++parsed;
    store(*c, url, now_ms);
  }
  return parsed;
}

}  // namespace velkin
