// The sse.* methods.
#include "dispatch/dispatcher.hpp"
#include "dispatch/params.hpp"
#include "sse/sse_stream.hpp"

namespace velkin {

void add_sse_methods(MethodTable& t) {
  t.add_sync("sse.connect", [](AppState& app, const json& params) -> json {
    WireRequest request = WireRequest::from_json(params);
    open_sse_stream(*app.sse_registry, app.http_state, std::move(request), app.events);
    return nullptr;
  });
  t.add_sync("sse.close", [](AppState& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    close_sse_stream(*app.sse_registry, id, *app.events);
    return nullptr;
  });
}

}  // namespace velkin
