#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velkin {

namespace {
// Length of the sequence a lead byte starts and the range of its second byte;
// 0 for a byte that cannot start a sequence.
int lead_info(unsigned char b, unsigned char& lo, unsigned char& hi) {
  lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    return 4;
  }
  return 0;
}
}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < n) {
    if (s[i] < 0x80) {
      // Copy a run of ASCII at once.
      size_t j = i;
      while (j < n && s[j] < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    unsigned char lo, hi;
    const int len = lead_info(s[i], lo, hi);
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // On a bad byte the maximal subpart before it becomes one replacement,
    // and the bad byte is read again.
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < len; ++k, ++j) {
      if (j >= n || s[j] < lo || s[j] > hi) {
        complete = false;
        break;
      }
      lo = 0x80, hi = 0xBF;
    }
    if (complete)
      out.append(bytes.data() + i, j - i);
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  Utf8Checker check;
  return check.feed(s) && check.finish();
}

bool Utf8Checker::feed(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    if (!ok_) return false;
    unsigned char c = s[i++];
    if (need_ == 0 && c < 0x80) {
      // A run of ASCII, eight bytes at a time.
      for (uint64_t word; i + 8 <= n; i += 8) {
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
      }
      continue;
    }
    if (need_ > 0) {
      if (c < lo_ || c > hi_) {
        ok_ = false;
        return false;
      }
      --need_;
      lo_ = 0x80, hi_ = 0xBF;
      continue;
    }
    int len = lead_info(c, lo_, hi_);
    if (len == 0) {
      ok_ = false;
      return false;
    }
    need_ = len - 1;
  }
  return ok_;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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
