#include "http/cookie_glue.hpp"

namespace velkin {

std::variant<std::string, SendError> cookie_header_for(HttpState&, const std::string&, const std::string&) {
  return std::string();
}

std::optional<SendError> store_set_cookies(HttpState&, const std::string&, const std::string&,
                                           const std::vector<std::string>&) {
  return std::nullopt;
}

std::vector<CookieRecord> response_cookie_records(const std::vector<std::string>&) { return {}; }

}  // namespace velkin
