// The reader of http.send's params: any JSON text is a request or an
// invalid_params error, nothing else.
#include "base/json_text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "http/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkin::JsonSyntaxError syntax;
  auto params = velkin::parse_json_text(fuzz::text(data, size), syntax);
  if (!params) return 0;
  try {
    velkin::WireRequest request = velkin::WireRequest::from_json(*params);
    (void)request;
  } catch (const velkin::AppError& e) {
    fuzz::require(e.code == "invalid_params");
  }
  return 0;
}
