// The store.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_store_methods(MethodTable&) {}

}  // namespace velkin
