#pragma once
// Character encodings of the web by their labels, and decoding to UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkin {

namespace charset_data {
struct LabelEntry {
  const char* label;
  const char* name;
};
struct SingleByteTable {
  const char* name;
  uint16_t upper[128];  // code points of bytes 0x80..0xFF; 0xFFFD for none
};
extern const LabelEntry kLabels[];
extern const size_t kLabelCount;
extern const SingleByteTable kSingleByte[];
extern const size_t kSingleByteCount;
// What each two-byte sequence (0x81..0xFE, 0x40..0xFE) decodes to.
extern const uint32_t kBig5Pairs[126 * 191][2];
extern const uint32_t kEucKrPairs[126 * 191][2];
extern const uint32_t kShiftJisPairs[126 * 191][2];
}  // namespace charset_data

// The encoding a label names ("windows-1252" for "latin1"), matched without
// regard to ASCII case and surrounding white space; "" when it names none.
std::string encoding_for_label(std::string_view label);

// Decodes bytes in the named encoding into UTF-8; every malformed sequence
// becomes U+FFFD. An unknown name decodes as UTF-8.
std::string decode_to_utf8(std::string_view bytes, const std::string& encoding);

}  // namespace velkin
