#pragma once
// The dates cookies carry: RFC 6265 cookie-dates, the stored jar's RFC 3339
// expiry times and the expiry text a response's cookie reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkin {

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

}  // namespace velkin
