/*
 * Works out the data directory from the environment alone, without creating it or checking that it
 * exists.
 */
#include "dispatch/data_dir.hpp"

#include <cstdlib>

#ifndef VELKIN_APP_ID
#define VELKIN_APP_ID "dev.velkin.app"
#endif

namespace velkin {

const char* app_identifier() { return VELKIN_APP_ID; }

std::optional<std::filesystem::path> default_data_dir(std::string& error) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is passed over in favour of HOME.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / VELKIN_APP_ID;
  const char* home = std::getenv("HOME");
  if (!home) {
    error = "HOME is not set";
    return std::nullopt;
  }
  return std::filesystem::path(home) / ".local/share" / VELKIN_APP_ID;
}

}  // namespace velkin
