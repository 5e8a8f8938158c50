/*
 * Converts between date texts and seconds since 1970-01-01 UTC. Both parsers check their fields,
 * then count days with days_from_civil; the formatters split the seconds with civil_from_seconds
 * and differ in layout. parse_cookie_date picks its fields from loose tokens, while parse_rfc3339
 * reads fixed positions. Input that does not fit gives an empty optional. No state is kept between
 * calls.
 */
#include "store/cookie_date.hpp"

#include <cstdio>

#include "base/ascii.hpp"
#include "base/clock.hpp"

namespace velkin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days since 1970-01-01, negative before it. The year is counted from March, so a leap day comes
// last and one formula covers the month starts. For 1970-01-01, y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check it first.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};

Civil civil_from_seconds(int64_t secs) {
  // Rounds down, so the remainder stays within 0 to 86399: -1 second gives day -1 and 23:59:59.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  // Day 0 gives 4. The remainder may be as low as -6, and adding 11 keeps the sum positive.
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

// Each token goes to the first missing field it fits, tried as time, day, month, year; a token
// that fits none is skipped. In "Wed, 09 Jun 2021 10:18:14 GMT" both Wed and GMT are passed over,
// and the weekday is not checked against the date.
std::optional<int64_t> parse_cookie_date(std::string_view text) {
  auto delimiter = [](unsigned char ch) {
    // The colon, 0x3A, is no delimiter, so a time stays one token.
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
    // A longer run of digits fails instead of being cut, so 2021 is not taken as day 20.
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
    // Tried before the year, so the first short number is the day: 06-Nov-94 gives day 6 and year
    // 94.
    if (!found_day) {
      if (auto d = leading_digits(tok, 1, 2, used)) {
        found_day = true;
        day = static_cast<unsigned>(*d);
        continue;
      }
    }
    if (!found_month && tok.size() >= 3) {
      // Three letters decide, in either case, so "June" matches as well as "Jun".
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
  // The value picks the century: 94 becomes 1994 and 21 becomes 2021.
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // A matched month is 1 to 12, so the lookup is in range; this turns down 30 Feb.
  if (day > days_in_month(year, month)) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string format_cookie_date(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %lld %02u:%02u:%02u GMT", kWeekdays[c.weekday], c.day,
                kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
  return buf;
}

std::string format_rfc3339_seconds(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

// The hour is not padded, unlike the minute and second: 0 gives "1970-01-01 0:00:00.0 +00:00:00".
std::string format_response_expires(int64_t secs) {
  Civil c = civil_from_seconds(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %u:%02u:%02u.0 +00:00:00", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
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
  // The digit checks must come first: the seconds at 17 and 18 prove that the text has 19
  // characters, which covers these indexes.
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  // The month is tested before days_in_month uses it.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    // A fraction needs at least one digit; its value is dropped, not rounded.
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
    // Minutes that were read prove that the character at i + 3 exists.
    if (!oh || !om || t[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Made signed before the sign is applied. The offset is subtracted at the end: 10:00+02:00 is
    // 08:00 UTC.
    offset = (t[i] == '-' ? -1 : 1) * static_cast<int64_t>(*oh * 3600 + *om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // A leap second counts as 59, so the result stays in the same minute.
  unsigned sec = *s == 60 ? 59 : *s;
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + sec - offset;
}

}  // namespace velkin
