#pragma once
// UTF-8 checks and Unicode white space.
#include <string_view>

namespace velkin {

bool is_valid_utf8(std::string_view s);
// Unicode White_Space.
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace velkin
