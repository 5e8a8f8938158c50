#include "http/cookie_glue.hpp"

#include "base/clock.hpp"
#include "store/cookie_jar.hpp"

namespace velkin {

namespace {
SendError jar_error(const AppError& e) { return SendError{"io", e.code + ": " + e.message}; }
}  // namespace

std::variant<std::string, SendError> cookie_header_for(HttpState& state, const std::string& project_id,
                                                       const std::string& url) {
  std::lock_guard lock(state.cookie_jar_lock);
  try {
    CookieJar jar = load_cookie_jar(*state.store, project_id);
    return jar.cookie_header(url, now_ms());
  } catch (const AppError& e) {
    return jar_error(e);
  }
}

std::optional<SendError> store_set_cookies(HttpState& state, const std::string& project_id, const std::string& url,
                                           const std::vector<std::string>& set_cookie_values) {
  std::lock_guard lock(state.cookie_jar_lock);
  try {
    CookieJar jar = load_cookie_jar(*state.store, project_id);
    if (jar.store_from_response(url, set_cookie_values, now_ms()) > 0) save_cookie_jar(*state.store, project_id, jar);
    return std::nullopt;
  } catch (const AppError& e) {
    return jar_error(e);
  }
}

std::vector<CookieRecord> response_cookie_records(const std::vector<std::string>& set_cookie_values) {
  std::vector<CookieRecord> out;
  for (const auto& v : set_cookie_values)
    if (auto c = parse_set_cookie(v)) out.push_back(response_cookie_record(*c));
  return out;
}

}  // namespace velkin
