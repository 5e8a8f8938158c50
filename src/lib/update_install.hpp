#pragma once
// Installing a new program over the running one: written beside it under a
// temporary name, flushed to disk, given the old file's permissions, then
// renamed over it in one step, so a failed or interrupted update leaves the
// working program in place.
#include <filesystem>
#include <string_view>

#include "lib/update_package.hpp"

namespace velkin {

// The running program's own file, resolved once at start (later the link
// names the replaced file, not the new one).
std::filesystem::path running_executable();

// Throws AppError "update" (with the system's text) when the new program
// cannot be written or moved into place; the target is then unchanged and no
// temporary file is left behind.
void replace_executable(const std::filesystem::path& target, std::string_view program);

// Installs an update over the program at `exe`. The desktop module goes
// first, into its own version's folder (lib/velkin/<version>/ beside bin/),
// where the installed program does not look; then the program is replaced.
// When the program cannot be replaced, a version folder this call created is
// removed again, so the working program and its module are left as they
// were. Once the new program is in place, the other versions' folders are
// removed. Throws AppError "update" as replace_executable does.
void install_update(const std::filesystem::path& exe, const UpdateFiles& files);

}  // namespace velkin
