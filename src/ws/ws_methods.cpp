// The ws.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_ws_methods(MethodTable&) {}

}  // namespace velkin
