// The fs.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_fs_methods(MethodTable&) {}

}  // namespace velkin
