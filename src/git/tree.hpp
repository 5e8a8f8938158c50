#pragma once
// Whole folder trees of YAML documents to and from the UI.
#include <string>
#include <vector>

#include "git/records.hpp"

namespace velkin::git {

// Regular files below `folder` in discovery order; entries whose name begins
// with "." or is "node_modules" are skipped, links are never followed.
std::vector<std::string> list_files_recursive(const std::string& folder);

// Every .yaml file below `dir` with its text, sorted by path. Throws "io"
// when one cannot be read as UTF-8.
std::vector<FileEntry> read_tree(const std::string& dir);

// Writes each entry under `dir` atomically; with `prune`, then deletes the
// .yaml files under dir/environments and dir/collections that were not
// written. Throws "invalid_params" for a path that is not plainly relative,
// "io" for file-system failures.
void write_tree(const std::string& dir, const std::vector<FileEntry>& entries, bool prune);

}  // namespace velkin::git
