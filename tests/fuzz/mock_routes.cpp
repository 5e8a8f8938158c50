// Mock routes: the first line is a request ("METHOD target"), the rest a JSON
// list of routes. Routes compile or are refused with invalid_params, and
// every request gets an answer with a status a response can carry.
#include "base/json_text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "mock/mock_routes.hpp"
#include "mock/mock_server.hpp"

namespace {
class DroppingSink : public velkin::EventSink {
 public:
  void emit(velkin::json) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [request, routes_text] = fuzz::split_line(fuzz::text(data, size));
  velkin::JsonSyntaxError syntax;
  auto routes_json = velkin::parse_json_text(routes_text, syntax);
  if (!routes_json) return 0;
  velkin::RouteTableRef table;
  try {
    table = velkin::compile_routes(velkin::route_specs_from_json(*routes_json));
  } catch (const velkin::AppError& e) {
    fuzz::require(e.code == "invalid_params");
    return 0;
  }
  size_t space = request.find(' ');
  std::string_view method = request.substr(0, space);
  std::string_view target = space == std::string_view::npos ? std::string_view("/") : request.substr(space + 1);
  velkin::MockServerState state("fuzz", std::make_shared<DroppingSink>(), table, 404);
  velkin::MockAnswer answer = velkin::mock_request_handler(state, method, target);
  fuzz::require(answer.status >= 200 && answer.status <= 999);
  (void)velkin::mock_response_head(answer, false, false);
  return 0;
}
