#pragma once
// The update package: a gzip-compressed tar archive holding one top-level
// folder with the installed tree (bin/velkin, share/...). Only the program,
// bin/velkin, is taken from it.
#include <string>
#include <string_view>

namespace velkin {

// The bytes of <top>/bin/velkin in the archive. Throws AppError "update"
// when the archive cannot be read, holds more than one top-level folder, or
// has no regular file bin/velkin that is an executable (ELF) program.
std::string program_from_update_package(std::string_view tar_gz);

// Decompresses gzip data (one or more members) up to `limit` bytes.
// Throws AppError "update" when it is not gzip data or would exceed the limit.
std::string gunzip(std::string_view data, size_t limit);

}  // namespace velkin
