// The stdio engine's request-line reader: any line is either a request whose
// id text reads back as its id, or a refusal with a short message that says
// where the fault is. Its JSON reader builds the JSON library's own tree of
// any line the library reads, and refuses any line the library refuses.
#include "engine/stdio_engine.hpp"
#include "fuzz/fuzz_support.hpp"
#include "support/json_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line = fuzz::text(data, size);
  velkin::JsonSyntaxError syntax;
  auto tree = velkin::parse_json_text(line, syntax);
  auto library = velkin::json::parse(line.begin(), line.end(), nullptr, false);
  fuzz::require(tree.has_value() == !library.is_discarded());
  if (tree) fuzz::require(velkin::test::same_json_tree(*tree, library));

  if (velkin::is_blank_line(line)) return 0;
  std::string error;
  auto request = velkin::parse_request_line(line, error);
  if (request) {
    auto id = velkin::json::parse(request->id_text, nullptr, false);
    fuzz::require(!id.is_discarded() && id == request->id);
  } else {
    fuzz::require(error.find(" at line ") != std::string::npos);
    fuzz::require(error.size() < 400);
  }
  return 0;
}
