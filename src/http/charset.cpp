/*
 * Turns a charset label into an encoding name and then bytes in that encoding into UTF-8. The name
 * from encoding_for_label is what decode_to_utf8 branches on: UTF-16, single-byte and two-byte
 * encodings are decoded here by arithmetic and the charset_data tables, while the GBK family,
 * EUC-JP and ISO-2022-JP go through ICU, which is loaded on first need. Malformed input is not
 * reported as an error; the decoders write U+FFFD and carry on. The label map and the ICU function
 * table are filled once per process and only read afterwards.
 */
#include "http/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/ascii.hpp"
#include "base/lazy_library.hpp"
#include "base/utf8.hpp"

#ifndef VELKIN_ICUUC_SONAME
#error "VELKIN_ICUUC_SONAME must name the ICU common library the build was made against"
#endif

namespace velkin {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Keeps a high surrogate in `lead` until the next unit shows whether it completes a pair. D83D
// then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A byte order mark is not removed; it
// comes out as U+FEFF.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<uint16_t> lead;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    uint16_t unit = big_endian ? static_cast<uint16_t>((a << 8) | b) : static_cast<uint16_t>((b << 8) | a);
    if (lead) {
      uint16_t l = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<uint32_t>(l) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The waiting surrogate had no partner. Only it is replaced; the current unit falls through
      // and is judged on its own, so it may itself start a new pair.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A surrogate still waiting and an odd last byte together yield one U+FFFD, not two.
  if (lead || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

// Linear scan by exact name; nullptr tells decode_to_utf8 to try the multi-byte encodings next.
const charset_data::SingleByteTable* single_byte(const std::string& name) {
  for (size_t i = 0; i < charset_data::kSingleByteCount; ++i)
    if (name == charset_data::kSingleByte[i].name) return &charset_data::kSingleByte[i];
  return nullptr;
}

std::string decode_single_byte(std::string_view bytes, const uint16_t* upper) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b < 0x80)
      out += ch;
    else
      append_utf8(out, upper[b - 0x80]);
  }
  return out;
}

// Big5, EUC-KR and Shift_JIS by the tables of their two-byte sequences.
std::string decode_double_byte(std::string_view bytes, const uint32_t (*pairs)[2], bool shift_jis) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    if (b < 0x80 || (shift_jis && b == 0x80)) {
      append_utf8(out, b);
      ++i;
      continue;
    }
    // Shift_JIS has single-byte half-width katakana in this range, so it must be tested before the
    // lead bytes: 0xB1 becomes 0xFF61 + 0x10 = U+FF71.
    if (shift_jis && b >= 0xA1 && b <= 0xDF) {
      append_utf8(out, 0xFF61 + b - 0xA1);
      ++i;
      continue;
    }
    const bool lead = shift_jis ? ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) : (b >= 0x81 && b <= 0xFE);
    // A byte that cannot lead, or a lead byte that ends the input, costs one U+FFFD and one byte.
    // This check also keeps the read of s[i + 1] in bounds.
    if (!lead || i + 1 >= n) {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    const uint8_t t = s[i + 1];
    if (t >= 0x40 && t <= 0xFE) {
      // Each lead byte owns a row of 191 trail bytes (0x40..0xFE). For A4 40 the index is 35 * 191
      // + 0 = 6685; the highest, FE FE, is 125 * 191 + 190 = 24065, the last entry of the table.
      const uint32_t* cps = pairs[(b - 0x81) * 191 + (t - 0x40)];
      append_utf8(out, cps[0]);
      // A few sequences decode to two code points; zero in the second slot means there is just
      // one.
      if (cps[1]) append_utf8(out, cps[1]);
      i += 2;
    } else {
      append_utf8(out, kReplacement);
      i += t < 0x80 ? 1 : 2;  // an ASCII byte is read again on its own
    }
  }
  return out;
}

// The other multi-byte encodings go through ICU's converters.
const char* icu_name(const std::string& name) {
  // GBK shares the gb18030 converter, so decode_icu applies gb18030_fixup to both.
  if (name == "gbk" || name == "gb18030") return "gb18030";
  if (name == "euc-jp") return "EUC-JP";
  if (name == "iso-2022-jp") return "ISO-2022-JP";
  return nullptr;
}

// Two-byte GBK codes that ICU still maps to private-use code points where the
// web's gb18030 index has the characters themselves.
uint32_t gb18030_fixup(uint32_t cp) {
  static const uint32_t table[][2] = {{0xE5E5, 0x3000}, {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11},
                                      {0xE790, 0xFE13}, {0xE791, 0xFE14}, {0xE792, 0xFE15}, {0xE793, 0xFE16},
                                      {0xE794, 0xFE17}, {0xE795, 0xFE18}, {0xE796, 0xFE19}, {0xE81E, 0x9FB4},
                                      {0xE826, 0x9FB5}, {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7}, {0xE832, 0x9FB8},
                                      {0xE843, 0x9FB9}, {0xE854, 0x9FBA}, {0xE864, 0x9FBB}};
  // Spares ordinary characters the scan. The bounds are the smallest and largest keys of the
  // table, so a row added outside them would never be reached unless they are widened too.
  if (cp < 0xE5E5 || cp > 0xE864) return cp;
  for (const auto& row : table)
    if (row[0] == cp) return row[1];
  return cp;
}

// ICU's converters, opened on first use. Its exported names carry its
// version (ucnv_open_72); the headers' renaming macros give them.
#define VELKIN_ICU_NAME_TEXT(symbol) #symbol
// The extra macro level lets ICU's renaming macro expand before the name becomes a string;
// applying # directly would give the plain name without the version suffix.
#define VELKIN_ICU_NAME(symbol) VELKIN_ICU_NAME_TEXT(symbol)
// Pointers typed from ICU's own declarations, so calls through them are checked like direct calls.
struct IcuApi {
  decltype(&::ucnv_open) open;
  decltype(&::ucnv_close) close;
  decltype(&::ucnv_setToUCallBack) set_to_unicode_callback;
  decltype(&::ucnv_toUnicode) to_unicode;
  decltype(&::UCNV_TO_U_CALLBACK_SUBSTITUTE) substitute;
};

// The functions, or nullptr when ICU cannot be loaded.
const IcuApi* icu() noexcept {
  // Runs once, under the language's guard for static locals. A failed load is remembered as well:
  // nullptr is then returned for the rest of the process.
  static const IcuApi* const api = []() -> const IcuApi* {
    // The order of these names fixes the indexes of `at` below; a name inserted or moved here
    // needs the same change in the assignments.
    static LazyLibrary library(
        "ICU", VELKIN_ICUUC_SONAME,
        {VELKIN_ICU_NAME(ucnv_open), VELKIN_ICU_NAME(ucnv_close), VELKIN_ICU_NAME(ucnv_setToUCallBack),
         VELKIN_ICU_NAME(ucnv_toUnicode), VELKIN_ICU_NAME(UCNV_TO_U_CALLBACK_SUBSTITUTE)});
    void* const* at = library.resolve();
    if (!at) return nullptr;
    static IcuApi table;
    table.open = reinterpret_cast<decltype(table.open)>(at[0]);
    table.close = reinterpret_cast<decltype(table.close)>(at[1]);
    table.set_to_unicode_callback = reinterpret_cast<decltype(table.set_to_unicode_callback)>(at[2]);
    table.to_unicode = reinterpret_cast<decltype(table.to_unicode)>(at[3]);
    table.substitute = reinterpret_cast<decltype(table.substitute)>(at[4]);
    return &table;
  }();
  return api;
}

// Without ICU the bytes are read as UTF-8, as for a converter ICU lacks.
std::string decode_icu(std::string_view bytes, const char* converter) {
  const IcuApi* api = icu();
  if (!api) return lossy_utf8(bytes);
  const bool gb = std::strcmp(converter, "gb18030") == 0;
  UErrorCode status = U_ZERO_ERROR;
  // The deleter is ICU's own close function from the loaded table. When opening fails the pointer
  // is null and unique_ptr does not call it.
  std::unique_ptr<UConverter, decltype(api->close)> conv(api->open(converter, &status), api->close);
  if (U_FAILURE(status)) return lossy_utf8(bytes);
  status = U_ZERO_ERROR;
  // Makes the converter write its substitution character for malformed bytes and continue, instead
  // of stopping at the first one.
  api->set_to_unicode_callback(conv.get(), api->substitute, nullptr, nullptr, nullptr, &status);
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const char* src = bytes.data();
  const char* end = src + bytes.size();
  std::vector<UChar> buf(16384);
  for (;;) {
    UChar* target = buf.data();
    // ICU functions return at once when handed a failure status, so the overflow of the previous
    // round has to be cleared before converting again.
    status = U_ZERO_ERROR;
    // The flush flag is true because all the input is present; `src` advances across rounds, so
    // each call resumes where the last one ran out of buffer.
    api->to_unicode(conv.get(), &target, buf.data() + buf.size(), &src, end, nullptr, true, &status);
    int32_t n = static_cast<int32_t>(target - buf.data());
    for (int32_t k = 0; k < n; ++k) {
      UChar32 c = buf[k];
      if (U16_IS_LEAD(c) && k + 1 < n && U16_IS_TRAIL(buf[k + 1])) {
        append_utf8(out, U16_GET_SUPPLEMENTARY(c, buf[k + 1]));
        ++k;
      } else if (U16_IS_SURROGATE(c)) {
        append_utf8(out, kReplacement);
      } else {
        append_utf8(out, gb ? gb18030_fixup(static_cast<uint32_t>(c)) : static_cast<uint32_t>(c));
      }
    }
    // Only a full buffer calls for another round. Success ends the loop, and so does any other
    // failure, keeping the text decoded so far.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  return out;
}

}  // namespace

std::string encoding_for_label(std::string_view label) {
  const std::string lower = ascii_lower(trim_ascii_whitespace(label));
  // Built on the first call. emplace keeps the first entry should a label occur twice.
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    for (size_t i = 0; i < charset_data::kLabelCount; ++i)
      t.emplace(charset_data::kLabels[i].label, charset_data::kLabels[i].name);
    return t;
  }();
  auto it = table.find(lower);
  return it == table.end() ? std::string() : it->second;
}

std::string decode_to_utf8(std::string_view bytes, const std::string& encoding) {
  if (encoding.empty() || encoding == "utf-8") return lossy_utf8(bytes);
  if (encoding == "utf-16le") return decode_utf16(bytes, false);
  if (encoding == "utf-16be") return decode_utf16(bytes, true);
  // Any non-empty input collapses to a single U+FFFD, whatever its length.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  // Bytes from 0x80 up map to private-use code points, 0x80 to U+F780 and 0xFF to U+F7FF, so the
  // original byte values can be recovered from the text.
  if (encoding == "x-user-defined") {
    std::string out;
    for (char ch : bytes) {
      uint8_t b = static_cast<uint8_t>(ch);
      if (b < 0x80)
        out += ch;
      else
        append_utf8(out, 0xF780 + b - 0x80);
    }
    return out;
  }
  if (const auto* t = single_byte(encoding)) return decode_single_byte(bytes, t->upper);
  if (encoding == "big5") return decode_double_byte(bytes, charset_data::kBig5Pairs, false);
  if (encoding == "euc-kr") return decode_double_byte(bytes, charset_data::kEucKrPairs, false);
  if (encoding == "shift_jis") return decode_double_byte(bytes, charset_data::kShiftJisPairs, true);
  if (const char* icu = icu_name(encoding)) return decode_icu(bytes, icu);
  return lossy_utf8(bytes);
}

}  // namespace velkin
