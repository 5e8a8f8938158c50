// The engine's own record.
#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"
#include "engine/method_table.hpp"

namespace velkin {

void add_app_methods(MethodTable& t) {
  t.add_sync("app.info", [](AppState& s, const json&) {
    return json{{"dataDir", s.data_dir.string()},
                {"dbPath", s.db_path.string()},
                {"secretBackend", s.cipher.label()},
                {"version", VELKIN_VERSION}};
  });
}

}  // namespace velkin
