// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The http.* methods.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "http/http_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "base/params.hpp"
#include "dispatch/runtime.hpp"
#include "http/send.hpp"

namespace velkin {

namespace {

// The answer's value, {"ok": response} or {"err": failure}, written as text.
JsonText send_envelope(const SendTask::Outcome& outcome) {
  if (auto* r = std::get_if<WireResponse>(&outcome)) return JsonText{"{\"ok\":" + r->to_json_text() + "}"};
  if (auto* e = std::get_if<SendError>(&outcome)) return JsonText{"{\"err\":" + e->to_json_text() + "}"};
  if (std::holds_alternative<SendTask::Aborted>(outcome))
    return JsonText{"{\"err\":" + SendError{"cancelled", "Request cancelled"}.to_json_text() + "}"};
  return JsonText{"{\"err\":" + SendError{"other", "Internal error while sending request"}.to_json_text() + "}"};
}

void http_send(std::shared_ptr<HttpContext> app, const json& params, const Reply& reply) {
  WireRequest request = WireRequest::from_json(params);
  const std::string id = request.id;
  std::shared_ptr<HttpState> state = app->http_state;
  app.reset();
  // The answer is given where the task settles; the registration is removed
  // first, unless a later send with the same id has replaced it.
  auto task_slot = std::make_shared<const AbortHandle*>(nullptr);
  auto task =
      std::make_shared<SendTask>(std::move(request), state, [state, id, reply, task_slot](SendTask::Outcome outcome) {
        state->inflight.unregister(id, *task_slot);
        reply.ok_text(send_envelope(outcome));
      });
  *task_slot = task.get();
  // Registered before it starts, so that its end always finds the entry.
  state->inflight.register_send(id, task);
  task->start();
}

}  // namespace

void add_http_methods(FamilyMethods<HttpContext> t) {
  t.add_async("http.send", http_send);
  t.add_sync("http.cancel", [](HttpContext& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    app.http_state->inflight.cancel(id);
    return nullptr;
  });
  t.add_sync("http.body", [](HttpContext& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    auto body = app.http_state->bodies.full_body(id);
    if (!body) throw no_cached_body(id);
    return std::move(*body);
  });
  t.add_blocking("http.saveBody", [](HttpContext& app, const json& params) -> json {
    const std::string id = required_str_param(params, "id");
    const std::string path = required_str_param(params, "path");
    app.http_state->bodies.save_to_file(id, path);
    return nullptr;
  });
}

}  // namespace velkin
