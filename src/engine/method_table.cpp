/*
 * Assembles the one table of methods from each family's rows and runs calls through it. Some
 * families are added together with a function that narrows the AppState to the parts they work on.
 */
#include "engine/method_table.hpp"

#include "engine/app_state.hpp"
#include "git/git_methods.hpp"
#include "http/http_methods.hpp"
#include "mock/mock_methods.hpp"
#include "sse/sse_methods.hpp"
#include "ws/ws_methods.hpp"

namespace velkin {

const MethodTable& method_table() {
  // Built on the first call; threads that arrive during it wait until the table is complete.
  static const MethodTable table = [] {
    MethodTable t;
    add_app_methods(t);
    add_store_methods(t);
    add_secrets_methods(t);
    add_http_methods({t, [](AppState& s) { return HttpContext{s.http_state}; }});
    add_ws_methods({t, [](AppState& s) { return WsContext{s.ws_registry, s.events}; }});
    // The SSE registry is passed as a plain pointer while AppState keeps ownership, so the context
    // must not be used after the state is gone.
    add_sse_methods({t, [](AppState& s) { return SseContext{s.sse_registry.get(), s.http_state, s.events}; }});
    add_fs_methods(t);
    add_git_methods(t);
    add_mock_methods({t, [](AppState& s) { return MockContext{s.mock_registry.get(), s.events}; }});
    return t;
  }();
  return table;
}

void dispatch(std::shared_ptr<AppState> state, const std::string& method, json params, Reply::Callback done) {
  dispatch(method_table(), std::move(state), method, std::move(params), std::move(done));
}

}  // namespace velkin
