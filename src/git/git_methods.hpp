#pragma once
// The git.* and fs.* methods. They keep no state of their own between calls.
#include "dispatch/dispatcher.hpp"

namespace velkin {

void add_git_methods(MethodTable& t);
void add_fs_methods(MethodTable& t);

}  // namespace velkin
