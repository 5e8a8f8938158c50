#include <iostream>

#include "lib/desktop.hpp"

namespace velkin {

int run_desktop(int, char**) {
  std::cerr << "velkin: the desktop application is not part of this build; run with VELKIN_ENGINE_MODE=stdio\n";
  return 101;
}

}  // namespace velkin
