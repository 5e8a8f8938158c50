// The sse.* methods.
#include "sse/sse_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "base/params.hpp"
#include "sse/sse_stream.hpp"

namespace velkin {

void add_sse_methods(FamilyMethods<SseContext> t) {
  // Returns before the connection exists, so a bad URL or refused connection arrives later as an
  // error event followed by close.
  t.add_sync("sse.connect", [](SseContext& app, const json& params) -> json {
    WireRequest request = WireRequest::from_json(params);
    open_sse_stream(*app.sse_registry, app.http_state, std::move(request), app.events);
    return nullptr;
  });
  // An unknown id is no error: nothing is emitted and the answer is null.
  t.add_sync("sse.close", [](SseContext& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    close_sse_stream(*app.sse_registry, id, *app.events);
    return nullptr;
  });
}

}  // namespace velkin
