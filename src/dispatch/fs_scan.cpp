#include "dispatch/fs_scan.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"

namespace velkin {

namespace {

const char* const kSkippedNames[] = {".git", "Pods", "dist", "build", ".expo", "vendor", "coverage", "node_modules"};
const char* const kSkippedPaths[] = {"ios/build", "android/app/build"};
const char* const kSourceExtensions[] = {"js", "ts", "jsx", "tsx", "mjs", "cjs", "json", "yaml", "yml"};

// A .env line longer than this before its "=" cannot name a variable we keep.
constexpr size_t kEnvNameCap = 64 * 1024;

template <class List>
bool listed(const List& list, std::string_view s) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return s == x; });
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// One line of a .env file: the variable's name and "=\n", or nothing.
void reduce_env_line(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_unicode_space(line);
  if (line.substr(0, 7) == "export ") line = trim_unicode_space(line.substr(7));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = trim_unicode_space(line.substr(0, eq));
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) return;
  out.append(name);
  out += "=\n";
}

// Reads a .env file as a stream and keeps of each line only what can hold
// its name, so no value is ever held whole in memory. False when the file
// cannot be read or is not UTF-8.
bool read_env_file(const std::string& path, std::string& reduced) {
  Fd f;
  // O_NONBLOCK here and below: a file swapped for a pipe since the walk saw
  // it reads as empty instead of waiting for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (f.fd < 0) return false;
  Utf8Checker utf8;
  std::string line;      // the current line up to and including its "="
  bool have_eq = false;  // the rest of the current line is a value
  bool overlong = false;
  char buf[65536];
  auto end_line = [&] {
    if (!overlong) {
      // Only the text up to the "=" matters; a line without one yields nothing.
      if (have_eq) reduce_env_line(line, reduced);
    }
    line.clear();
    have_eq = overlong = false;
  };
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    if (!utf8.feed(chunk)) return false;
    for (char c : chunk) {
      if (c == '\n') {
        end_line();
        continue;
      }
      if (have_eq || overlong) continue;
      line.push_back(c);
      if (c == '=')
        have_eq = true;
      else if (line.size() > kEnvNameCap)
        overlong = true;
    }
  }
  if (!utf8.finish()) return false;
  end_line();
  return true;
}

// Reads at most `limit` bytes of a file straight into `text`, whose room is
// taken at once from the size the walk saw (`size_hint`); false when it
// cannot be read, holds more, or is not UTF-8.
bool read_source_file(const std::string& path, uint64_t limit, uint64_t size_hint, std::string& text) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (f.fd < 0) return false;
  // One byte more than the file held, so reaching its end takes no second growth.
  size_t room = static_cast<size_t>(std::min(size_hint, limit)) + 1;
  text.resize(room);
  size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(std::max<size_t>(text.size() * 2, 65536));
    ssize_t n = ::read(f.fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > limit) return false;
  }
  text.resize(used);
  return is_valid_utf8(text);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last "."; none when the name begins with its only ".".
std::optional<std::string_view> extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

struct Folder {
  std::string abs;
  std::string rel;
};

}  // namespace

std::string reduce_env_text(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    reduce_env_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), out);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

// The walk, whole (no `page_bytes`) or one page of it.
ScanResult walk(const std::string& root, const ScanLimits& limits, const ScanCursor& from,
                std::optional<uint64_t> page_bytes) {
  ScanResult result;
  uint64_t position = 0;   // candidates met so far
  uint64_t page_used = 0;  // text bytes in this page
  auto files_so_far = [&] { return from.files + result.files.size(); };
  std::vector<Folder> stack{{root, ""}};
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    // A root holding a NUL names no folder (the system would read a shorter name).
    DIR* d = folder.abs.find('\0') == std::string::npos ? ::opendir(folder.abs.c_str()) : nullptr;
    if (!d) {
      if (position++ >= from.position) ++result.skipped;
      continue;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string abs = folder.abs + (folder.abs.empty() || folder.abs.back() == '/' ? "" : "/") + name;
      struct stat st;
      if (::lstat(abs.c_str(), &st) != 0) continue;
      std::string rel_name = lossy_utf8(name);
      std::replace(rel_name.begin(), rel_name.end(), '\\', '/');
      std::string rel = folder.rel.empty() ? rel_name : folder.rel + "/" + rel_name;
      if (S_ISDIR(st.st_mode)) {
        if (listed(kSkippedNames, name) || listed(kSkippedPaths, rel)) continue;
        stack.push_back({abs, rel});
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      const bool env = name.rfind(".env", 0) == 0;
      if (!env) {
        auto ext = extension_of(name);
        if (!ext || !listed(kSourceExtensions, lower_ascii(*ext))) continue;
      }
      const uint64_t here = position++;
      if (here < from.position) continue;  // an earlier page's
      const auto size = static_cast<uint64_t>(st.st_size);
      if (files_so_far() >= limits.max_files || (!env && size > limits.max_file_bytes)) {
        ++result.skipped;
        continue;
      }
      // A .env file's names take no more room than the file itself.
      if (page_bytes && !result.files.empty() && page_used + size > *page_bytes) {
        result.next = scan_cursor_text({here, files_so_far()});
        return result;
      }
      std::string text;
      if (!(env ? read_env_file(abs, text) : read_source_file(abs, limits.max_file_bytes, size, text))) {
        ++result.skipped;
        continue;
      }
      page_used += text.size();
      result.files.push_back({rel, std::move(text)});
    }
  }
  return result;
}

}  // namespace

ScanResult scan_repo(const std::string& root, std::optional<uint64_t> max_files,
                     std::optional<uint64_t> max_file_bytes) {
  ScanLimits limits;
  if (max_files) limits.max_files = *max_files;
  if (max_file_bytes) limits.max_file_bytes = *max_file_bytes;
  return walk(root, limits, ScanCursor{}, std::nullopt);
}

ScanResult scan_repo_page(const std::string& root, const ScanLimits& limits, const ScanCursor& from,
                          uint64_t page_bytes) {
  return walk(root, limits, from, page_bytes);
}

std::string scan_cursor_text(const ScanCursor& c) { return std::to_string(c.position) + ":" + std::to_string(c.files); }

std::optional<ScanCursor> parse_scan_cursor(std::string_view text) {
  auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    uint64_t v = 0;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
  };
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto position = number(text.substr(0, colon));
  auto files = number(text.substr(colon + 1));
  // Every file answered was a candidate.
  if (!position || !files || *files > *position) return std::nullopt;
  return ScanCursor{*position, *files};
}

json scan_result_json(ScanResult r) {
  json files = json::array();
  files.get_ref<json::array_t&>().reserve(r.files.size());
  for (auto& f : r.files) {
    json entry = json::object();
    entry["path"] = std::move(f.path);
    entry["text"] = std::move(f.text);
    files.push_back(std::move(entry));
  }
  json out{{"files", std::move(files)}, {"skipped", r.skipped}};
  if (!r.next.empty()) out["next"] = r.next;
  return out;
}

}  // namespace velkin
