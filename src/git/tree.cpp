#include "git/tree.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "dispatch/fs_text.hpp"
#include "git/git_text.hpp"
#include "base/utf8.hpp"

namespace velkin::git {

namespace fs = std::filesystem;

namespace {

bool has_yaml_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "yaml";
}

std::string file_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as its components joined by "/" (empty and "." pieces dropped), so
// that paths that differ only in spelling compare equal.
std::string normal_form(const std::string& path) {
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += "/";
      out += part;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string join(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

std::string invalid_path(const std::string& path) { return "invalid relative path '" + path + "'"; }

// Whether writing `target` would go through a symbolic link that leads out of `dir`.
bool leaves_folder(const std::string& dir, const std::string& target) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::path(dir.empty() ? "." : dir), ec);
  if (ec) return false;
  fs::path parent = fs::weakly_canonical(fs::path(target).parent_path(), ec);
  if (ec) return false;
  return !path_within(base, parent);
}

}  // namespace

std::vector<std::string> list_files_recursive(const std::string& folder) {
  std::vector<std::string> files;
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    // A folder name holding a NUL names no folder (the system would read a shorter name).
    DIR* d = current.find('\0') == std::string::npos ? ::opendir(current.c_str()) : nullptr;
    if (!d) continue;
    while (true) {
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) break;  // end of listing, or an error that ends it
      std::string name = e->d_name;
      if (name == "." || name == ".." || name[0] == '.' || name == "node_modules") continue;
      std::string path = join(current, name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        stack.push_back(path);
      else if (S_ISREG(st.st_mode))
        files.push_back(path);
    }
    ::closedir(d);
  }
  return files;
}

std::vector<FileEntry> read_tree(const std::string& dir) {
  std::vector<FileEntry> entries;
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const auto& file : list_files_recursive(dir)) {
    if (!has_yaml_extension(file_name(file))) continue;
    std::string rel = lossy_utf8(file.substr(prefix.size()));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    entries.push_back({rel, read_text_limited(file, UINT64_MAX)});
  }
  std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.path != b.path ? a.path < b.path : a.text < b.text;
  });
  return entries;
}

void write_tree(const std::string& dir, const std::vector<FileEntry>& entries, bool prune) {
  std::set<std::string> written;
  std::set<std::string> folders;  // flushed once each, after every file is in place
  for (const auto& e : entries) {
    if (!is_plain_relative_path(e.path)) throw AppError("invalid_params", invalid_path(e.path));
    std::string target = join(dir, e.path);
    // A linked folder inside the tree must not carry the write elsewhere.
    if (leaves_folder(dir, target)) throw AppError("invalid_params", invalid_path(e.path));
    write_text_atomic(target, e.text, FolderSync::ByCaller);
    written.insert(normal_form(target));
    folders.insert(parent_folder(target));
  }
  for (const auto& folder : folders) sync_folder(folder);
  if (!prune) return;
  for (const char* sub : {"environments", "collections"}) {
    std::string base = join(dir, sub);
    struct stat st;
    // A linked subfolder belongs to someone else: nothing in it is deleted.
    if (::lstat(base.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
    for (const auto& file : list_files_recursive(base)) {
      if (!has_yaml_extension(file_name(file)) || written.count(normal_form(file))) continue;
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw app_error_from_errno(errno);
    }
  }
}

}  // namespace velkin::git
