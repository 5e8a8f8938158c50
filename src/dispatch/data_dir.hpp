#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velkin {

// The application's default data directory: $XDG_DATA_HOME/<app id> when
// XDG_DATA_HOME is set and absolute, else $HOME/.local/share/<app id>.
// Without either, nullopt and `error` is "HOME is not set".
std::optional<std::filesystem::path> default_data_dir(std::string& error);

// The application identifier, fixed at build time.
const char* app_identifier();

}  // namespace velkin
