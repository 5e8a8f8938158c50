// The fs.* methods.
#include "git/git_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "dispatch/fs_scan.hpp"
#include "dispatch/fs_text.hpp"
#include "base/params.hpp"
#include "git/tree.hpp"

namespace velkin {

void add_fs_methods(MethodTable& t) {
  t.add_blocking("fs.readText", [](AppState&, const json& params) -> json {
    std::string path = required_str_param(params, "path");
    return read_text_limited(path, optional_u64_param(params, "maxBytes"));
  });
  t.add_blocking("fs.writeText", [](AppState&, const json& params) -> json {
    std::string path = required_str_param(params, "path");
    std::string text = required_str_param(params, "text");
    write_text_atomic(path, text);
    return nullptr;
  });
  t.add_blocking("fs.scanRepo", [](AppState&, const json& params) -> json {
    std::string root = required_str_param(params, "root");
    auto max_files = optional_u64_param(params, "maxFiles");
    auto max_file_bytes = optional_u64_param(params, "maxFileBytes");
    return scan_result_json(scan_repo(root, max_files, max_file_bytes));
  });
  t.add_blocking("fs.readTree", [](AppState&, const json& params) -> json {
    std::string dir = required_str_param(params, "dir");
    return json{{"files", git::file_entries_to_json(git::read_tree(dir))}};
  });
  t.add_blocking("fs.writeTree", [](AppState&, const json& params) -> json {
    const json* files_member = param_member(params, "files");
    auto entries = git::read_file_entries(files_member ? *files_member : json());
    const json* prune_member = param_member(params, "prune");
    bool prune = prune_member && prune_member->is_boolean() && prune_member->get<bool>();
    std::string dir = required_str_param(params, "dir");
    git::write_tree(dir, entries, prune);
    return nullptr;
  });
}

}  // namespace velkin
