#pragma once
// Pure text work of the git runner and the git methods: classification of
// failures, credential redaction, output parsing and argument checks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace velkin::git {

// What a finished git run left behind.
struct GitOutput {
  std::string stdout_bytes;  // raw bytes, capped
  std::string stderr_text;   // lossy UTF-8 of the captured bytes, capped
  bool success = false;      // exited normally with status 0
};

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string trim(std::string_view s);

// The user information of every URL ("scheme://user:pass@host") becomes "***".
std::string redact_credentials(std::string_view text);
// The failure of a run as the error its output points to.
AppError classify_git_error(std::string_view subcommand, const GitOutput& out);

struct StatusEntry {
  std::string path;
  std::string index;
  std::string worktree;
  bool conflicted = false;
  bool untracked = false;
};
// Reads `status --porcelain=v2 -z`; paths made folder-relative.
std::vector<StatusEntry> parse_status(std::string_view text, std::string_view rel_dir);

struct CommitFile {
  std::string status;
  std::string path;
};
struct Commit {
  std::string sha, author, email, date, subject;
  std::vector<CommitFile> files;
};
// Reads the log output of the record format separated by U+001E / U+001F.
std::vector<Commit> parse_git_log(std::string_view text, std::string_view rel_dir);

// A root-relative path from git as a folder-relative one; none when the path
// lies outside the folder.
std::optional<std::string> strip_rel_dir(std::string_view rel_dir, std::string_view path);

// "@{u}", "HEAD" or 7 to 64 hex digits, each with an optional "^"/"~" suffix.
bool is_valid_revision(std::string_view rev);
void validate_revision(std::string_view rev);

// Only ordinary name components (inner "." ignored); answers false for an
// empty path, a NUL, a root, a ".." anywhere or a leading ".".
bool is_plain_relative_path(std::string_view path);
// The plain-path rule, then: folder/path, when it exists, must resolve inside
// the (canonical) folder. Throws invalid_params.
void check_relative_path(const std::filesystem::path& folder, std::string_view path);
// Whether `inner` equals `outer` or lies below it, component by component.
bool path_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The folder relative to the work-tree root, "/"-separated; "" when it is the
// root or does not lie under it.
std::string rel_dir_of(const std::filesystem::path& folder, std::string_view root);

// An argument list. (Braced lists of string literals inside coroutines trip
// up GCC 12, so coroutines build their lists through this.)
template <class... A>
std::vector<std::string> argv(A&&... a) {
  std::vector<std::string> v;
  v.reserve(sizeof...(a));
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}

// An unsigned number with an optional leading "+".
std::optional<uint64_t> parse_unsigned(std::string_view s);

}  // namespace velkin::git
