// The desktop module's entry point, the one symbol it exports (see
// lib/host_module.hpp).
#include "lib/desktop.hpp"

extern "C" __attribute__((visibility("default"))) int velkin_desktop_main(int argc, char** argv) {
  return velkin::run_desktop(argc, argv);
}
