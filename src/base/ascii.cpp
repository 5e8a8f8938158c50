/*
 * Lowercases ASCII, checks HTTP tokens and trims white space by comparing bytes directly. The
 * public trims all go through trim_sets and differ only in the sets they pass. They copy nothing:
 * the result is a view into the caller's bytes, which must outlive it.
 */
#include "base/ascii.hpp"

namespace velkin {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view leaves out the literal's closing zero, so a NUL byte is no token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_http_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

namespace {

// The sets stay separate because a header value keeps leading line breaks: trim_header_value turns
// " \r\nx \r\n" into "\r\nx".
std::string_view trim_sets(std::string_view s, std::string_view front, std::string_view back) {
  while (!s.empty() && front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view trim_blank(std::string_view s) { return trim_sets(s, " \t", " \t"); }

std::string_view trim_header_value(std::string_view s) { return trim_sets(s, " \t", " \t\r\n"); }

std::string_view trim_blank_and_line_breaks(std::string_view s) { return trim_sets(s, " \t\r\n", " \t\r\n"); }

std::string_view trim_ascii_whitespace(std::string_view s) { return trim_sets(s, " \t\n\f\r", " \t\n\f\r"); }

std::string_view trim_c_space(std::string_view s) { return trim_sets(s, " \t\n\v\f\r", " \t\n\v\f\r"); }

}  // namespace velkin
