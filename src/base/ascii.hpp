#pragma once
// ASCII text helpers: letter case, HTTP tokens and white-space trimming.
// None of them depends on the C locale; bytes outside ASCII pass through.
#include <string>
#include <string_view>

namespace velkin {

// 'A'..'Z' become 'a'..'z'; every other byte is kept.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// An HTTP token character: letters, digits and !#$%&'*+-.^_`|~
bool is_tchar(unsigned char c);
// A non-empty run of token characters (a method or a header name).
bool is_http_token(std::string_view s);

// The trims differ only in which bytes count as white space; each caller
// names the set its format defines.

// Spaces and tabs at both ends.
std::string_view trim_blank(std::string_view s);
// Spaces and tabs at the start; spaces, tabs, CR and LF at the end: a header
// value as it stands in a raw header line.
std::string_view trim_header_value(std::string_view s);
// Spaces, tabs, CR and LF at both ends.
std::string_view trim_blank_and_line_breaks(std::string_view s);
// Space, tab, LF, FF and CR at both ends.
std::string_view trim_ascii_whitespace(std::string_view s);
// Space, tab, LF, VT, FF and CR at both ends (what isspace() accepts in the C locale).
std::string_view trim_c_space(std::string_view s);

}  // namespace velkin
