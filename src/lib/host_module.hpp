#pragma once
// The desktop host is a module of its own (velkin-desktop.so), so that the
// headless engine starts without loading the desktop toolkit; only desktop
// mode loads it.
//
// Where it lives, for the program at <folder>/velkin:
//   - <folder>/velkin-desktop.so (the build tree);
//   - <folder>/../lib/velkin/<version>/velkin-desktop.so (installed), the
//     version being the program's own, so that an update can put the next
//     version's module in place before it replaces the program.
// The module exports one function, kDesktopEntry: int(int argc, char** argv).
#include <filesystem>
#include <string_view>
#include <vector>

namespace velkin {

inline constexpr const char* kDesktopModuleName = "velkin-desktop.so";
inline constexpr const char* kDesktopEntry = "velkin_desktop_main";

// The installed module's folder for a program version: <prefix>/lib/velkin/<version>.
std::filesystem::path installed_module_dir(const std::filesystem::path& exe, std::string_view version);

// The places looked at for the program at `exe`, in order.
std::vector<std::filesystem::path> desktop_module_candidates(const std::filesystem::path& exe);

// Loads the module found first for the running program and runs its entry;
// returns its exit status. Prints the reason and returns 101 when there is no
// module or it cannot be loaded.
int run_desktop_module(int argc, char** argv);

}  // namespace velkin
