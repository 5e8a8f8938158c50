// The mock.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_mock_methods(MethodTable&) {}

}  // namespace velkin
