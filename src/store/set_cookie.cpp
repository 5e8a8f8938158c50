/*
 * Turns the text of a Set-Cookie header into a Cookie and writes one back. parse_set_cookie cuts
 * at semicolons: the first piece must be name=value, and the later ones fill in attributes.
 * write_set_cookie is not an exact inverse, as it can add Secure and drops a leading dot from the
 * domain.
 */
#include "store/set_cookie.hpp"

#include <algorithm>
#include <limits>

#include "base/ascii.hpp"
#include "store/cookie_date.hpp"

namespace velkin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Cookie> parse_set_cookie(std::string_view text) {
  size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  // Only the first "=" splits, so "a=b=c" gives the value "b=c".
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
    // A piece without "=" is all name, as in "Secure". When an attribute repeats, the last usable
    // one wins: "Path=/a; Path=" keeps "/a".
    size_t aeq = av.find('=');
    std::string name = ascii_lower(trim_blank(av.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim_blank(av.substr(aeq + 1));
    if (name == "expires") {
      if (auto d = parse_cookie_date(value)) c.expires = *d;
    } else if (name == "max-age") {
      std::string_view digits = value;
      bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      // A lone "-" or a value such as "1x" leaves max_age as it was.
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
        // A number too large for int64_t sticks at the maximum. The bound leaves room for one more
        // digit: up to 922337203685477579, n * 10 + 9 still fits.
        int64_t n = 0;
        for (char d : digits)
          n = n > (std::numeric_limits<int64_t>::max() - 9) / 10 ? std::numeric_limits<int64_t>::max()
                                                                 : n * 10 + (d - '0');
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
      if (v == "strict")
        c.same_site = SameSite::Strict;
      else if (v == "lax")
        c.same_site = SameSite::Lax;
      else if (v == "none")
        c.same_site = SameSite::None;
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
  // Browsers refuse Partitioned or SameSite=None cookies without Secure, so it is written even
  // when the secure flag is off.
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

// Line breaks (10 and 13) and bytes from 127 up fail; an empty text passes.
bool is_printable_header_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

}  // namespace velkin
