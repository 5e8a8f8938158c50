#include "store/cookie_jar.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <tuple>

#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/json_text.hpp"

namespace velkin {

namespace {

// ---- small text helpers ----------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- civil dates -----------------------------------------------------------

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};

Civil civil_from_seconds(int64_t secs) {
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The latest time an expiry may hold: 9999-12-31T23:59:59Z.
constexpr int64_t kLatestExpiry = 253402300799LL;

// ---- hosts and paths -------------------------------------------------------

bool is_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return false;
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
  return is_ipv4(host) && host.substr(0, 4) == "127.";
}

// RFC 6265 5.1.3.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  if (host[host.size() - domain.size() - 1] != '.') return false;
  return !is_ip_address(host);
}

// RFC 6265 5.1.4.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() > cookie_path.size() && request_path.substr(0, cookie_path.size()) == cookie_path) {
    if (!cookie_path.empty() && cookie_path.back() == '/') return true;
    if (request_path[cookie_path.size()] == '/') return true;
  }
  return false;
}

std::string default_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

// ---- stored-form reading ---------------------------------------------------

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
  std::vector<std::set<std::string>> open;
  std::optional<std::string> dup;
  try {
    json ignored = json::parse(text.begin(), text.end(), [&](int, json::parse_event_t ev, json& parsed) {
      switch (ev) {
        case json::parse_event_t::object_start: open.emplace_back(); break;
        case json::parse_event_t::object_end:
          if (!open.empty()) open.pop_back();
          break;
        case json::parse_event_t::key:
          if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !dup) dup = parsed.get<std::string>();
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

// ---- Set-Cookie ------------------------------------------------------------

std::optional<Cookie> parse_set_cookie(std::string_view text) {
  size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(trim_blank(pair.substr(0, eq)));
  c.value = std::string(trim_blank(pair.substr(eq + 1)));
  if (c.name.empty()) return std::nullopt;
  if (semi == std::string_view::npos) return c;
  std::string_view rest = text.substr(semi + 1);
  for (;;) {
    size_t next = rest.find(';');
    std::string_view av = rest.substr(0, next);
    size_t aeq = av.find('=');
    std::string name = ascii_lower(trim_blank(av.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim_blank(av.substr(aeq + 1));
    if (name == "expires") {
      if (auto d = parse_cookie_date(value)) c.expires = *d;
    } else if (name == "max-age") {
      std::string_view digits = value;
      bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
        int64_t n = 0;
        for (char d : digits) n = n > (std::numeric_limits<int64_t>::max() - 9) / 10 ? std::numeric_limits<int64_t>::max() : n * 10 + (d - '0');
        c.max_age = negative ? 0 : n;
      }
    } else if (name == "domain") {
      if (!value.empty()) c.domain = std::string(value);
    } else if (name == "path") {
      if (!value.empty()) c.path = std::string(value);
    } else if (name == "secure") {
      c.secure = true;
    } else if (name == "httponly") {
      c.http_only = true;
    } else if (name == "partitioned") {
      c.partitioned = true;
    } else if (name == "samesite") {
      std::string v = ascii_lower(value);
      if (v == "strict") c.same_site = SameSite::Strict;
      else if (v == "lax") c.same_site = SameSite::Lax;
      else if (v == "none") c.same_site = SameSite::None;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return c;
}

std::string write_set_cookie(const Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (c.http_only) out += "; HttpOnly";
  if (c.same_site) {
    out += "; SameSite=";
    out += *c.same_site == SameSite::Strict ? "Strict" : *c.same_site == SameSite::Lax ? "Lax" : "None";
  }
  if (c.partitioned) out += "; Partitioned";
  if (c.secure || c.partitioned || c.same_site == SameSite::None) out += "; Secure";
  if (c.path) out += "; Path=" + *c.path;
  if (c.domain) {
    std::string_view d = *c.domain;
    if (!d.empty() && d.front() == '.') d.remove_prefix(1);
    out += "; Domain=";
    out += d;
  }
  if (c.max_age) out += "; Max-Age=" + std::to_string(*c.max_age);
  if (c.expires) out += "; Expires=" + format_cookie_date(*c.expires);
  return out;
}

// ---- dates -----------------------------------------------------------------

std::optional<int64_t> parse_cookie_date(std::string_view text) {
  auto delimiter = [](unsigned char ch) {
    return ch == 0x09 || (ch >= 0x20 && ch <= 0x2F) || (ch >= 0x3B && ch <= 0x40) || (ch >= 0x5B && ch <= 0x60) ||
           (ch >= 0x7B && ch <= 0x7E);
  };
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  unsigned hour = 0, minute = 0, second = 0, day = 0, month = 0;
  int64_t year = 0;
  // Reads 1..max digits at the start of `t`, then requires a non-digit or the end.
  auto leading_digits = [](std::string_view t, size_t min, size_t max, size_t& used) -> std::optional<int64_t> {
    size_t n = 0;
    while (n < t.size() && is_digit(t[n])) ++n;
    if (n < min || n > max) return std::nullopt;
    used = n;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    if (!found_time) {
      // hms-time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT ( non-digit *OCTET )
      size_t u1 = 0, u2 = 0, u3 = 0;
      auto h = leading_digits(tok, 1, 2, u1);
      if (h && u1 < tok.size() && tok[u1] == ':') {
        auto m = leading_digits(tok.substr(u1 + 1), 1, 2, u2);
        if (m && u1 + 1 + u2 < tok.size() && tok[u1 + 1 + u2] == ':') {
          auto s = leading_digits(tok.substr(u1 + 2 + u2), 1, 2, u3);
          if (s) {
            found_time = true;
            hour = static_cast<unsigned>(*h);
            minute = static_cast<unsigned>(*m);
            second = static_cast<unsigned>(*s);
            continue;
          }
        }
      }
    }
    size_t used = 0;
    if (!found_day) {
      if (auto d = leading_digits(tok, 1, 2, used)) {
        found_day = true;
        day = static_cast<unsigned>(*d);
        continue;
      }
    }
    if (!found_month && tok.size() >= 3) {
      std::string head = ascii_lower(tok.substr(0, 3));
      bool matched = false;
      for (unsigned m = 0; m < 12; ++m) {
        if (head == ascii_lower(kMonths[m])) {
          found_month = true;
          month = m + 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    if (!found_year) {
      if (auto y = leading_digits(tok, 2, 4, used)) {
        found_year = true;
        year = *y;
        continue;
      }
    }
  }
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (year >= 70 && year <= 99) year += 1900;
  else if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (day > days_in_month(year, month)) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string format_cookie_date(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %lld %02u:%02u:%02u GMT", kWeekdays[c.weekday], c.day, kMonths[c.month - 1],
                static_cast<long long>(c.year), c.hour, c.minute, c.second);
  return buf;
}

std::string format_rfc3339_seconds(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

std::string format_response_expires(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %u:%02u:%02u.0 +00:00:00", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::optional<int64_t> parse_rfc3339(std::string_view t) {
  auto num = [&](size_t pos, size_t len) -> std::optional<unsigned> {
    if (pos + len > t.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!is_digit(t[i])) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= t.size()) return std::nullopt;
  int64_t offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || t[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (t[i] == '-' ? -1 : 1) * static_cast<int64_t>(*oh * 3600 + *om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  unsigned sec = *s == 60 ? 59 : *s;
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + sec - offset;
}

bool is_printable_header_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

// ---- URLs ------------------------------------------------------------------

std::optional<CookieUrl> parse_cookie_url(std::string_view url) {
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
  std::string_view after = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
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
  std::string d = cookie.domain, p = cookie.path, n = cookie.cookie.name;
  cookies_[d][p].insert_or_assign(n, std::move(cookie));
}

bool CookieJar::remove(const std::string& domain_key, const std::string& path, const std::string& name) {
  auto d = cookies_.find(domain_key);
  if (d == cookies_.end()) return false;
  auto p = d->second.find(path);
  if (p == d->second.end()) return false;
  bool removed = p->second.erase(name) > 0;
  if (p->second.empty()) d->second.erase(p);
  if (d->second.empty()) cookies_.erase(d);
  return removed;
}

size_t CookieJar::size() const {
  size_t n = 0;
  for_each([&](const StoredCookie&) { ++n; });
  return n;
}

const StoredCookie* CookieJar::find(const std::string& domain_key, const std::string& path, const std::string& name) const {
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
      default: return;
    }
    if (!path_match(u->path, c.path)) return;
    if (c.cookie.secure && !secure_context) return;
    if (c.cookie.http_only && !http_like) return;
    hits.push_back(&c);
  });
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
  int64_t now_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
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

// ---- stored form -----------------------------------------------------------

std::string write_stored_jar(const CookieJar& jar) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  jar.for_each([&](const StoredCookie& c) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["raw_cookie"] = write_set_cookie(c.cookie);
    e["path"] = nlohmann::ordered_json::array({c.path, c.path_from_attribute});
    switch (c.domain_kind) {
      case CookieDomainKind::HostOnly: e["domain"] = {{"HostOnly", c.domain}}; break;
      case CookieDomainKind::Suffix: e["domain"] = {{"Suffix", c.domain}}; break;
      case CookieDomainKind::NotPresent: e["domain"] = "NotPresent"; break;
      case CookieDomainKind::Empty: e["domain"] = "Empty"; break;
    }
    if (c.expires) e["expires"] = {{"AtUtc", format_rfc3339_seconds(*c.expires)}};
    else e["expires"] = "SessionEnd";
    arr.push_back(std::move(e));
  });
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

CookieJar load_cookie_jar(Store& store, const std::string& project_id) {
  std::optional<std::string> text = store.with([&](sqlite3* db) -> std::optional<std::string> {
    Stmt s(db, "SELECT jar FROM cookies WHERE project_id = ?1");
    s.bind(1, project_id);
    if (!s.step()) return std::nullopt;
    return s.column_text(0);
  });
  if (!text) return CookieJar();
  return read_stored_jar(*text);
}

void save_cookie_jar(Store& store, const std::string& project_id, const CookieJar& jar) {
  std::string text = write_stored_jar(jar);
  store.with([&](sqlite3* db) {
    Stmt s(db, "INSERT INTO cookies (project_id, jar) VALUES (?1, ?2) ON CONFLICT(project_id) DO UPDATE SET jar = excluded.jar");
    s.bind(1, project_id).bind(2, text);
    s.run();
  });
}

std::vector<CookieRecord> list_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(jar_lock);
  CookieJar jar = load_cookie_jar(store, project_id);
  std::vector<CookieRecord> out;
  jar.for_each([&](const StoredCookie& c) {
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

void delete_cookie(std::mutex& jar_lock, Store& store, const std::string& project_id, const std::string& domain,
                   const std::string& path, const std::string& name) {
  std::lock_guard<std::mutex> lock(jar_lock);
  CookieJar jar = load_cookie_jar(store, project_id);
  jar.remove(domain, path, name);
  save_cookie_jar(store, project_id, jar);
}

void clear_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id) {
  std::lock_guard<std::mutex> lock(jar_lock);
  store.with([&](sqlite3* db) {
    Stmt s(db, "DELETE FROM cookies WHERE project_id = ?1");
    s.bind(1, project_id);
    s.run();
  });
}

}  // namespace velkin
