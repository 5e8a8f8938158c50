// The sse.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_sse_methods(MethodTable&) {}

}  // namespace velkin
