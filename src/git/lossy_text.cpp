#include "git/lossy_text.hpp"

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

std::string lossy_utf8(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    unsigned char lo, hi;
    int len = lead_info(b, lo, hi);
    if (len == 1) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < len; ++k, ++j) {
      if (j >= s.size()) {
        complete = false;
        break;
      }
      unsigned char c = static_cast<unsigned char>(s[j]);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

bool Utf8Checker::feed(std::string_view bytes) {
  for (char ch : bytes) {
    if (!ok_) return false;
    unsigned char c = static_cast<unsigned char>(ch);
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

}  // namespace velkin
