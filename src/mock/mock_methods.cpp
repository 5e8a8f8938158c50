// The mock.* methods.
#include "mock/mock_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "base/params.hpp"
#include "mock/mock_params.hpp"
#include "mock/mock_registry.hpp"

namespace velkin {

void add_mock_methods(FamilyMethods<MockContext> t) {
  // Compiling and binding do not wait on anything: the start runs in the call.
  t.add_sync("mock.start", [](MockContext& s, const json& params) {
    StartParams p = StartParams::from_json(params);
    return s.mock_registry->start(p, s.events);
  });
  t.add_async("mock.stop", [](std::shared_ptr<MockContext> s, json params, Reply reply) {
    std::string id = required_str_param(params, "id");
    s->mock_registry->stop(id, [reply] { reply.ok(nullptr); });
  });
  t.add_sync("mock.list", [](MockContext& s, const json&) { return s.mock_registry->list(); });
  t.add_sync("mock.update", [](MockContext& s, const json& params) {
    s.mock_registry->update_routes(UpdateParams::from_json(params));
    return json(nullptr);
  });
}

}  // namespace velkin
