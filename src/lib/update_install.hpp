#pragma once
// Installing a new program over the running one: written beside it under a
// temporary name, flushed to disk, given the old file's permissions, then
// renamed over it in one step, so a failed or interrupted update leaves the
// working program in place.
#include <filesystem>
#include <string_view>

namespace velkin {

// The running program's own file, resolved once at start (later the link
// names the replaced file, not the new one).
std::filesystem::path running_executable();

// Throws AppError "update" (with the system's text) when the new program
// cannot be written or moved into place; the target is then unchanged and no
// temporary file is left behind.
void replace_executable(const std::filesystem::path& target, std::string_view program);

}  // namespace velkin
