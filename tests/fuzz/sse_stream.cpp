// The event-stream parser: the same bytes give the same events whether they
// arrive whole, split at one place chosen by the input, or byte by byte.
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "sse/sse_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::vector<velkin::SseEvent> whole, split, bytes;
  velkin::SseParser().feed(in, whole);

  velkin::SseParser two;
  size_t at = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % (in.size() + 1);
  two.feed(in.substr(0, at), split);
  two.feed(in.substr(at), split);

  velkin::SseParser one;
  for (char c : in) one.feed(&c, 1, bytes);

  fuzz::require(split == whole);
  fuzz::require(bytes == whole);
  return 0;
}
