/*
 * Finds the desktop module for the running program, loads it and hands control to its entry
 * function. The candidates are derived from the executable's own path, not from the working
 * directory or a search path, and the first regular file among them wins.
 */
#include "lib/host_module.hpp"

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <system_error>

namespace velkin {

std::filesystem::path installed_module_dir(const std::filesystem::path& exe, std::string_view version) {
  // For /usr/bin/velkin the two parent steps give /usr, and the result is
  // /usr/lib/velkin/<version>.
  return exe.parent_path().parent_path() / "lib" / "velkin" / std::string(version);
}

std::vector<std::filesystem::path> desktop_module_candidates(const std::filesystem::path& exe) {
  return {exe.parent_path() / kDesktopModuleName, installed_module_dir(exe, VELKIN_VERSION) / kDesktopModuleName};
}

int run_desktop_module(int argc, char** argv) {
  auto fail = [](const std::string& message) {
    std::cerr << "velkin: fatal error: " << message << "\n" << std::flush;
    return 101;
  };
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own file: " + ec.message());
  std::filesystem::path found;
  for (const auto& candidate : desktop_module_candidates(exe)) {
    if (std::filesystem::is_regular_file(candidate, ec)) {
      found = candidate;
      break;
    }
  }
  // Only the last candidate, the installed place, is named in the message.
  if (found.empty()) return fail("the desktop module is missing: no " + desktop_module_candidates(exe).back().string());
  // RTLD_NOW resolves the module's functions here, so a missing library symbol is reported as a
  // load error instead of ending the program later.
  void* module = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail(std::string("cannot load the desktop module: ") + dlerror());
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(dlsym(module, kDesktopEntry));
  if (!entry) return fail(std::string("the desktop module has no entry point: ") + dlerror());
  return entry(argc, argv);
}

}  // namespace velkin
