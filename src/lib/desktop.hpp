#pragma once

namespace velkin {

// Builds and runs the desktop application; returns the process's exit status.
int run_desktop(int argc, char** argv);

}  // namespace velkin
