/*
 * Reads the wall clock and writes instants as UTC text by its own calendar arithmetic, without
 * time zone data. rfc3339_millis clamps the instant, splits it into days and a remainder, and gets
 * the date from civil_from_days. Divisions of negative values round down, so times before 1970
 * work too.
 */
#include "base/clock.hpp"

#include <cstdio>

namespace velkin {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Howard Hinnant's civil_from_days.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01: with years starting in March, the leap day comes last.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day 0 gives doy 306 and mp 10, hence January 1; the last line then moves 1969 to 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}

std::string rfc3339_millis(int64_t ms) {
  constexpr int64_t kMin = -62167219200000LL;  // 0000-01-01T00:00:00.000Z
  constexpr int64_t kMax = 253402300799999LL;  // 9999-12-31T23:59:59.999Z
  if (ms < kMin) ms = kMin;
  if (ms > kMax) ms = kMax;
  // For -1 ms, days is -1 and rem 86399999: 1969-12-31T23:59:59.999Z.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rem = ms - days * 86400000;
  int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  unsigned h = static_cast<unsigned>(rem / 3600000), mi = static_cast<unsigned>(rem / 60000 % 60),
           s = static_cast<unsigned>(rem / 1000 % 60), milli = static_cast<unsigned>(rem % 1000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), mo, d, h, mi, s,
                milli);
  return buf;
}

}  // namespace velkin
