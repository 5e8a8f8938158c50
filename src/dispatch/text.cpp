/*
 * Checks that bytes are well-formed UTF-8 and trims white space by code point rather than by byte.
 * The trimming relies on its input having passed the check, because decode_at takes the length
 * from the lead byte and rejects nothing. The trimmed result is a view into the caller's bytes, so
 * it must not be used after they are gone.
 */
#include "dispatch/text.hpp"

namespace velkin {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which reads as far as p[i + len - 1].
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Refuses code points spelled with more bytes than they need, surrogates, and values past the
    // last code point. C0 A0 has len 2 and gives cp 0x20, below 0x80, so it fails; C2 A0 gives
    // 0xA0 and passes.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Decodes one code point of valid UTF-8 starting at i; returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}
}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t len = decode_at(s, start, cp);
    if (!is_unicode_space(cp)) break;
    start += len;
  }
  size_t end = s.size();
  // For text that is all white space start has reached the end, so this loop does not run and the
  // result is empty.
  while (end > start) {
    // step back to the start of the previous code point
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t cp;
    decode_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace velkin
