#pragma once
// The update package: a gzip-compressed tar archive holding one top-level
// folder with the installed tree (bin/velkin, lib/velkin/<version>/
// velkin-desktop.so, share/...). Only the program and its desktop module are
// taken from it.
#include <string>
#include <string_view>

namespace velkin {

struct UpdateFiles {
  std::string program;         // bin/velkin
  std::string module_version;  // <version> of lib/velkin/<version>/velkin-desktop.so
  std::string module;          // the desktop module's bytes
};

// The program and desktop module of the archive. Throws AppError "update"
// when the archive cannot be read, holds more than one top-level folder, or
// lacks either as a regular ELF file (exactly one module, in a version folder
// named with letters, digits and ".+-_" only, not starting with a dot).
UpdateFiles files_from_update_package(std::string_view tar_gz);

// Decompresses gzip data (one or more members) up to `limit` bytes.
// Throws AppError "update" when it is not gzip data or would exceed the limit.
std::string gunzip(std::string_view data, size_t limit);

}  // namespace velkin
