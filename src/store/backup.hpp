#pragma once
// Backups of the whole store and restoring one into the live database.
#include <filesystem>

#include "store/store.hpp"

namespace velkin {

// invalid_params when the path names the live database or its -wal or -shm
// file.
void refuse_live_database_path(const Store& store, const std::filesystem::path& path);

// Writes a compacted copy of the store ("VACUUM INTO") to a temporary file in
// the target's folder and renames it over the target, so that an earlier
// backup survives a failed one.
void create_backup(Store& store, const std::filesystem::path& path);

// Checks that the file is a store of schema version 1 with every table, then
// copies it into the live database with SQLite's online backup, under the
// store's mutex, in one write transaction: other connections to the file
// (another engine) see the restored data, and a failure changes nothing.
void restore_backup(Store& store, const std::filesystem::path& path);

}  // namespace velkin
