#pragma once
// The self-update service: asks the configured feed for a newer version,
// and downloads, verifies and installs its package. The feed's URL and the
// public key that every package must be signed with are build settings;
// nothing is downloaded when either is missing, and the program file is
// touched only after the package's signature has been checked.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/update_manifest.hpp"

namespace velkin {

struct UpdateSettings {
  std::string endpoint;    // the feed's URL; "" when this build has none
  std::string public_key;  // the base64 text of a minisign public-key file
  std::string current_version;
  std::string platform{kUpdatePlatform};
};

// The settings this program was built with.
UpdateSettings build_update_settings();

// The announced update when it is newer than the running version, else
// nullopt. Throws AppError ("update", "network") on any failure, with the
// text the user is shown.
std::optional<UpdateManifest> check_for_update(const UpdateSettings& settings);

// Downloads the update's package, checks its signature against the public
// key, takes the program from it and puts it in place of `executable`.
// Throws AppError ("update", "network"); `executable` is then unchanged.
void download_and_install(const UpdateSettings& settings, const UpdateManifest& update,
                          const std::filesystem::path& executable);

}  // namespace velkin
