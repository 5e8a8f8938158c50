// The ws.* methods.
#include "ws/ws_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "base/params.hpp"
#include "ws/ws_connection.hpp"

namespace velkin {

void add_ws_methods(FamilyMethods<WsContext> t) {
  // Bad params throw before any connecting starts; later failures arrive through the callback,
  // which keeps its own copy of reply because it can run after this handler returns.
  t.add_async("ws.connect", [](std::shared_ptr<WsContext> app, const json& params, const Reply& reply) {
    WsConnect connect = read_ws_connect(params);
    auto registry = app->ws_registry;
    auto events = app->events;
    // The connection needs only the registry and the event sink, so the context is not kept alive
    // while it opens.
    app.reset();
    open_ws_connection(std::move(connect), std::move(registry), std::move(events),
                       [reply](std::optional<AppError> failure) {
                         if (failure)
                           reply.fail(std::move(*failure));
                         else
                           reply.ok(nullptr);
                       });
  });
  // Success means the text was queued, not that it was sent.
  t.add_sync("ws.send", [](WsContext& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    std::string text = required_str_param(params, "text");
    app.ws_registry->send(id, std::move(text));
    return nullptr;
  });
  // An id that is not registered is no error here, unlike in ws.send.
  t.add_sync("ws.close", [](WsContext& app, const json& params) -> json {
    app.ws_registry->close(required_str_param(params, "id"));
    return nullptr;
  });
}

}  // namespace velkin
