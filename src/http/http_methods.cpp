// The http.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_http_methods(MethodTable&) {}

}  // namespace velkin
