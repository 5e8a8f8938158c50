#pragma once
// A response head read one raw line at a time, as the transport hands the
// lines over: a status line, header lines (folded lines continue the value
// before them), then a blank line. Interim (1xx) heads are read and dropped
// when the next status line starts.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkin {

struct ResponseHead {
  int status = 0;                                            // 0 until a status line is read
  std::vector<std::pair<std::string, std::string>> headers;  // as received, values trimmed

  // Reads one line, its CR LF included or not. Answers true for the blank
  // line that ends the final head (a status of 200 or more, or none read).
  // Lines without a colon are ignored.
  bool read_line(std::string_view line);
};

}  // namespace velkin
