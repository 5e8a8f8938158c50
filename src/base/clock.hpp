#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace velkin {

// Milliseconds since the Unix epoch, wall clock.
int64_t now_ms();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, milliseconds truncated). Times before the
// year 0 or after 9999 are clamped to the first or last representable instant.
std::string rfc3339_millis(int64_t unix_ms);
// The proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day);

}  // namespace velkin
