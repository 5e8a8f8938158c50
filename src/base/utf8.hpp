#pragma once
// Byte strings as UTF-8 text: validation, lossy decoding and Unicode white space.
#include <string>
#include <string_view>

namespace velkin {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Appends a code point (U+10FFFF at most) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Valid UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Incremental UTF-8 check for text read in pieces.
class Utf8Checker {
 public:
  // Feeds more bytes; answers false once the text is known to be invalid.
  bool feed(std::string_view bytes);
  // True when everything fed is valid and no sequence is left incomplete.
  bool finish() const { return ok_ && need_ == 0; }

 private:
  bool ok_ = true;
  int need_ = 0;                         // continuation bytes still expected
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // range of the next continuation byte
};

// Unicode White_Space.
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace velkin
