#pragma once
// The update feed's manifest: which version it announces, with what notes,
// and where this platform's package and its signature are; and how versions
// compare. Failures are AppError "update" with the text the user is shown.
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velkin {

// The platform key of this build's packages.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateManifest {
  std::string version;
  std::string notes;     // "" when absent
  std::string pub_date;  // "" when absent
  std::string url;
  std::string signature;
};

// A version as MAJOR.MINOR.PATCH with an optional "-" pre-release and "+"
// build part (a leading "v" is allowed). Nullopt when the text is not one.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;  // "" for a release
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0 or >0 by precedence (build parts do not count).
int compare_versions(const Version& a, const Version& b);

// Reads the manifest for `platform` when it announces a version newer than
// `current`; nullopt when it does not. Throws AppError "update" when the
// manifest lacks a version, a package URL or a signature, when `platforms`
// has no entry for the platform, or when a version cannot be read.
std::optional<UpdateManifest> read_update_manifest(const json& manifest, std::string_view current,
                                                   std::string_view platform = kUpdatePlatform);

}  // namespace velkin
