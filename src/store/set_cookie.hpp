#pragma once
// Set-Cookie values (RFC 6265): parsing what a server sends and writing a
// cookie back in that form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// True when every byte is printable ASCII (32 to 126) or TAB.
bool is_printable_header_value(std::string_view text);

}  // namespace velkin
