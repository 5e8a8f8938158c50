/*
 * Gathers one response head over repeated calls: a status line starts it afresh, later lines add
 * to it, and a blank line may end it.
 */
#include "base/response_head.hpp"

#include <cstdlib>

#include "base/ascii.hpp"

namespace velkin {

bool ResponseHead::read_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    size_t sp = line.find(' ');
    // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
    status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return false;
  }
  // After a 103 head this answers false, so the caller reads on.
  if (line.empty()) return status >= 200 || status == 0;
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the previous value.
    if (!headers.empty()) headers.back().second += " " + std::string(trim_header_value(line));
    return false;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_header_value(line.substr(colon + 1))));
  return false;
}

}  // namespace velkin
