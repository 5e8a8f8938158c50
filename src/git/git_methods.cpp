// The git.* methods.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_git_methods(MethodTable&) {}

}  // namespace velkin
