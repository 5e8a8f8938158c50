#pragma once
// Where the desktop application keeps its data and finds its shipped files.
#include <filesystem>
#include <optional>
#include <string>

namespace velkin {

// $XDG_DATA_HOME/<app id>, else $HOME/.local/share/<app id>; nullopt with
// the reason in `error` when there is no home directory.
std::optional<std::filesystem::path> app_data_dir(std::string& error);
// The folder of files shipped with the program: "resources" beside the
// executable; nullopt with the reason in `error` when the executable's
// place cannot be read.
std::optional<std::filesystem::path> app_resource_dir(std::string& error);

}  // namespace velkin
