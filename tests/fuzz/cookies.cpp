// Cookies: the first line is a request URL, every further line a Set-Cookie
// value the response sent. Whatever the jar keeps, its stored form reads
// back, and cookie dates parse or are refused.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz/fuzz_support.hpp"
#include "store/cookie_jar.hpp"
#include "store/stored_jar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [url, rest] = fuzz::split_line(fuzz::text(data, size));
  // Request URLs are text: they arrive in JSON strings and leave the URL
  // parser percent-encoded.
  if (!velkin::is_valid_utf8(url)) return 0;
  std::vector<std::string> values;
  while (!rest.empty()) {
    auto [value, more] = fuzz::split_line(rest);
    values.emplace_back(value);
    (void)velkin::parse_cookie_date(value);
    if (auto cookie = velkin::parse_set_cookie(value)) (void)velkin::write_set_cookie(*cookie);
    rest = more;
  }
  const int64_t now_ms = 1700000000000;
  velkin::CookieJar jar;
  jar.store_from_response(url, values, now_ms);
  (void)jar.cookie_header(url, now_ms);
  std::string stored = velkin::write_stored_jar(jar);
  velkin::CookieJar back = velkin::read_stored_jar(stored);  // throws (and fails the run) when unreadable
  fuzz::require(back.size() == jar.size());
  try {
    (void)velkin::read_stored_jar(fuzz::text(data, size));
  } catch (const velkin::AppError& e) {
    fuzz::require(e.code == "cookies");
  }
  return 0;
}
