// The engine's own record.
#include "base/json_text.hpp"
#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"
#include "engine/method_table.hpp"

namespace velkin {

void add_app_methods(MethodTable& t) {
  // Asked for often (a caller's liveness check): written as text, without a tree.
  t.add_async("app.info", [](const std::shared_ptr<AppState>& s, const json&, const Reply& reply) {
    std::string out = "{\"dataDir\":";
    append_json_string(out, s->data_dir.string());
    out += ",\"dbPath\":";
    append_json_string(out, s->db_path.string());
    out += ",\"secretBackend\":";
    append_json_string(out, s->cipher.label());
    out += ",\"version\":";
    append_json_string(out, VELKIN_VERSION);
    out += '}';
    reply.ok_text(JsonText{std::move(out)});
  });
}

}  // namespace velkin
