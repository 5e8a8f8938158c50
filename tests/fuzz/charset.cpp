// Response rendering: the first line is a Content-Type value, the rest the
// body. Text renderings are always valid UTF-8, in preview and in full.
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "fuzz/fuzz_support.hpp"
#include "http/charset.hpp"
#include "http/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [content_type, body] = fuzz::split_line(fuzz::text(data, size));
  std::optional<std::string> ct;
  if (!content_type.empty()) ct = std::string(content_type);
  for (bool full : {false, true}) {
    velkin::Rendering r = velkin::render_body(body, ct, full);
    if (r.textual) fuzz::require(velkin::is_valid_utf8(r.text));
  }
  std::string encoding = velkin::encoding_for_label(content_type);
  fuzz::require(velkin::is_valid_utf8(velkin::decode_to_utf8(body, encoding)));
  fuzz::require(velkin::is_valid_utf8(velkin::lossy_utf8(body)));
  return 0;
}
