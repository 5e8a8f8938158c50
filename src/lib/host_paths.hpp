#pragma once
// Where the desktop application keeps its data and finds its shipped files.
#include <filesystem>
#include <optional>
#include <string>

namespace velkin {

// $XDG_DATA_HOME/<app id>, else $HOME/.local/share/<app id>; nullopt with
// the reason in `error` when there is no home directory.
std::optional<std::filesystem::path> app_data_dir(std::string& error);
// The folder of files shipped with the program, for the executable at `exe`:
// installed as <prefix>/bin/velkin, its files are in <prefix>/share/velkin;
// anywhere else (the build tree), in "resources" beside the executable.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);
// resource_dir_for the running executable; nullopt with the reason in
// `error` when the executable's place cannot be read.
std::optional<std::filesystem::path> app_resource_dir(std::string& error);

}  // namespace velkin
