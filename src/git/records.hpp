#pragma once
// Params records of the git methods and the file-tree list, read from an
// object (or an array in field order) with the JSON reader's messages.
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"

namespace velkin::git {

struct DirParams {
  std::string dir;
};
struct LogParams {
  std::string dir;
  std::optional<uint32_t> limit;
  std::optional<std::string> path;
};
struct ShowParams {
  std::string dir, rev, path;
};
struct CommitParams {
  std::string dir, message;
  std::vector<std::string> paths;
};
struct FileEntry {
  std::string path;
  std::string text;
};

// Each throws AppError invalid_params with the reader's message.
DirParams read_dir_params(const json& v);
LogParams read_log_params(const json& v);
ShowParams read_show_params(const json& v);
CommitParams read_commit_params(const json& v);
std::vector<FileEntry> read_file_entries(const json& v);
json file_entries_to_json(const std::vector<FileEntry>& entries);

}  // namespace velkin::git
