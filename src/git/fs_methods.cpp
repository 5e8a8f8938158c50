// The fs.* methods.
#include "git/git_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "dispatch/fs_scan.hpp"
#include "dispatch/fs_text.hpp"
#include "base/params.hpp"
#include "git/tree.hpp"

namespace velkin {

// Registers file reading, writing and scanning as blocking handlers that ignore the app state and
// work from their params alone. Each handler checks its params, then hands the work to the scan,
// text or tree functions and turns the result into JSON, or null for writes.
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
    // 0 when absent: an unpaged answer unless a cursor is given.
    const uint64_t page_bytes = optional_u64_param(params, "pageBytes").value_or(0);
    const json* cursor_member = param_member(params, "cursor");
    // An explicit null counts as no cursor, so a caller can send the field on its first page too.
    if (cursor_member && cursor_member->is_null()) cursor_member = nullptr;
    if (!cursor_member && page_bytes == 0) return scan_result_json(scan_repo(root, max_files, max_file_bytes));
    ScanCursor from;
    if (cursor_member) {
      // A cursor that is not a string fails like one that does not parse.
      auto parsed = cursor_member->is_string() ? parse_scan_cursor(cursor_member->get<std::string>()) : std::nullopt;
      if (!parsed) throw AppError("invalid_params", "invalid cursor");
      from = *parsed;
    }
    ScanLimits limits;
    // Limits that were not sent keep the defaults of ScanLimits.
    if (max_files) limits.max_files = *max_files;
    if (max_file_bytes) limits.max_file_bytes = *max_file_bytes;
    // page_bytes can be 0 here only when a cursor was given; the default page size then applies.
    return scan_result_json(scan_repo_page(root, limits, from, page_bytes > 0 ? page_bytes : kDefaultScanPageBytes));
  });
  t.add_blocking("fs.readTree", [](AppState&, const json& params) -> json {
    std::string dir = required_str_param(params, "dir");
    return json{{"files", git::file_entries_to_json(git::read_tree(dir))}};
  });
  t.add_blocking("fs.writeTree", [](AppState&, const json& params) -> json {
    const json* files_member = param_member(params, "files");
    auto entries = git::read_file_entries(files_member ? *files_member : json());
    const json* prune_member = param_member(params, "prune");
    // Pruning needs a literal true: 1, "true" or null leave it off.
    bool prune = prune_member && prune_member->is_boolean() && prune_member->get<bool>();
    std::string dir = required_str_param(params, "dir");
    // Entries and dir are both read by now, so bad params throw before the tree is changed.
    git::write_tree(dir, entries, prune);
    return nullptr;
  });
}

}  // namespace velkin
