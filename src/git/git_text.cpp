/*
 * Turns git's raw output into typed results and errors, and checks revisions and paths that come
 * from callers. Status and log text is split into views over the input, and strings are copied out
 * only for the entries kept. rel_dir_of works out where the folder lies below the repository root;
 * the parsers take such a prefix and use strip_rel_dir to drop paths outside it and shorten the
 * others. Failures go through classify_git_error, which picks a code and redacts the detail before
 * it enters a message.
 */
#include "git/git_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace velkin::git {

namespace fs = std::filesystem;

std::string trim(std::string_view s) { return std::string(trim_unicode_space(s)); }

namespace {

// Decodes the scalar value at s[i] of valid UTF-8; sets len.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return len = 1, b;
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text yields U+FFFD with length 1, so a caller stepping by
  // len still moves forward and stays in bounds.
  if (i + n > s.size()) return len = 1, 0xFFFD;
  // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, giving 0x2;
  // the loop then adds six bits per byte, to 0x82 and 0x20AC.
  char32_t c = b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return c;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which in valid UTF-8 is one for
// each scalar value.
size_t count_scalars(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The last `keep` scalar values of valid UTF-8 text.
std::string_view last_scalars(std::string_view s, size_t keep) {
  size_t total = count_scalars(s);
  if (total <= keep) return s;
  size_t skip = total - keep, i = 0;
  while (skip > 0) {
    // Steps over a lead byte, then over its continuation bytes, so the cut never lands inside a
    // character. For "aéb" with keep 1, skip is 2 and i goes 0, 1, 3, leaving "b".
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return s.substr(i);
}

struct Row {
  std::vector<std::string_view> patterns;
  const char* code;
};

// The order of the rows matters, because the first row with a hit decides the code: output with
// both "permission denied" and "nothing to commit" is git_auth. Patterns must be lower case, as
// they are searched in lowered text.
const std::array<Row, 8>& classification_rows() {
  static const std::array<Row, 8> rows{{
      {{"not a git repository"}, "not_a_repo"},
      {{"could not read username", "could not read password", "authentication failed", "permission denied",
        "terminal prompts disabled", "host key verification failed"},
       "git_auth"},
      {{"not possible to fast-forward", "non-fast-forward", "fetch first"}, "git_diverged"},
      {{"unmerged files", "needs merge", "unmerged paths"}, "git_conflict"},
      {{"would be overwritten", "your local changes"}, "git_dirty"},
      {{"nothing to commit"}, "nothing_to_commit"},
      {{"no upstream", "has no upstream"}, "no_upstream"},
      {{"does not exist in", "not a valid object name", "unknown revision", "ambiguous argument", "bad revision"},
       "not_found"},
  }};
  return rows;
}

// Empty pieces are kept, so the result has at least one element even for empty text;
// is_plain_relative_path relies on that when it reads parts[0]. The views point into s and must
// not outlive it.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Splits at single blanks into at most `n` fields (the last takes the rest).
std::vector<std::string_view> splitn_blank(std::string_view s, size_t n) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Stops one short of n so that the remainder stays whole: "a b c d" with n = 3 gives "a", "b",
  // "c d". Paths containing blanks survive because they are the last field.
  while (parts.size() + 1 < n) {
    size_t at = s.find(' ', start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Path components of a "/"-separated text: empty and "." pieces dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t at = text.find("://", pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at + 3 - pos));
    size_t start = at + 3, end = start;
    while (end < text.size()) {
      // The authority ends at a slash, at Unicode white space or at the end of the text, so an "@"
      // later in the path or the sentence is not taken for its separator.
      if (text[end] == '/') break;
      size_t len;
      char32_t c = decode_at(text, end, len);
      if (is_unicode_space(c)) break;
      end += len;
    }
    std::string_view authority = text.substr(start, end - start);
    // The last "@" is used, so in "u:p@q@host" the whole "u:p@q" is hidden.
    size_t last_at = authority.rfind('@');
    if (last_at != std::string_view::npos) {
      out += "***";
      out.append(authority.substr(last_at));
    } else {
      out.append(authority);
    }
    pos = end;
  }
}

AppError classify_git_error(std::string_view subcommand, const GitOutput& out) {
  std::string stdout_text = lossy_utf8(out.stdout_bytes);
  // Both streams are searched, since the telling phrase may be on either; the line feed keeps a
  // pattern from matching across the join.
  std::string matching = ascii_lower(out.stderr_text + "\n" + stdout_text);
  const char* code = "git";
  for (const auto& row : classification_rows()) {
    bool hit = std::any_of(row.patterns.begin(), row.patterns.end(),
                           [&](std::string_view p) { return matching.find(p) != std::string::npos; });
    if (hit) {
      code = row.code;
      break;
    }
  }
  std::string detail = trim(out.stderr_text);
  if (detail.empty()) detail = trim(stdout_text);
  // Redaction must come before the cut below: shortening first could remove the "://" that marks a
  // URL and leave its credentials in the text.
  detail = redact_credentials(detail);
  if (count_scalars(detail) > 600) detail = "..." + std::string(last_scalars(detail, 600));

  std::string c = code, sub(subcommand);
  if (c == "not_a_repo") return AppError(c, "Not a Git repository");
  if (c == "git_auth")
    return AppError(c,
                    "Git authentication failed. Velkin never prompts for credentials; check your SSH key or "
                    "credential helper. " +
                        detail);
  if (c == "git_diverged")
    return AppError(
        c, "The branch has diverged from its upstream; fast-forward is not possible. Nothing was merged. " + detail);
  if (c == "git_conflict") return AppError(c, "Unresolved merge conflicts. Resolve them in Git first. " + detail);
  if (c == "git_dirty")
    return AppError(c, "Local changes would be overwritten. Commit or stash them in Git first. " + detail);
  if (c == "nothing_to_commit") return AppError(c, "Nothing to commit");
  if (c == "no_upstream") return AppError(c, "The current branch has no upstream");
  // Reached by the fallback code "git" and by "not_found", which has no wording of its own.
  return AppError(c, "git " + sub + " failed: " + detail);
}

// With rel_dir "src", "src/a.c" gives "a.c", while "srcx/a.c", "src" and "src/" give nullopt. The
// slash check stops a sibling with the same prefix from matching. An empty rel_dir keeps the path
// as it is.
std::optional<std::string> strip_rel_dir(std::string_view rel_dir, std::string_view path) {
  if (rel_dir.empty()) return std::string(path);
  if (path.size() > rel_dir.size() + 1 && path.substr(0, rel_dir.size()) == rel_dir && path[rel_dir.size()] == '/')
    return std::string(path.substr(rel_dir.size() + 1));
  return std::nullopt;
}

std::vector<StatusEntry> parse_status(std::string_view text, std::string_view rel_dir) {
  std::vector<StatusEntry> entries;
  std::vector<std::string_view> records;
  // Dropping empty pieces, such as the one after the final NUL, also guarantees that rec[0] below
  // exists.
  for (auto piece : split_on(text, '\0'))
    if (!piece.empty()) records.push_back(piece);
  for (size_t i = 0; i < records.size(); ++i) {
    std::string_view rec = records[i];
    StatusEntry e;
    std::string_view letters, path;
    switch (rec[0]) {
      case '?':
        path = rec.size() > 2 ? rec.substr(2) : std::string_view();
        letters = "??";
        e.untracked = true;
        break;
      case '1': {
        // Nine fields with the path last; a record with fewer is skipped, as continue here moves
        // on to the next record.
        auto f = splitn_blank(rec, 9);
        if (f.size() < 9) continue;
        letters = f[1], path = f[8];
        break;
      }
      case '2': {
        // A rename or copy is followed by its source path as a separate record. It is consumed
        // before the field check, so that it is not read as an entry even when this record is
        // skipped.
        if (i + 1 < records.size()) ++i;  // the source path
        auto f = splitn_blank(rec, 10);
        if (f.size() < 10) continue;
        letters = f[1], path = f[9];
        break;
      }
      case 'u': {
        auto f = splitn_blank(rec, 11);
        if (f.size() < 11) continue;
        letters = f[1], path = f[10];
        e.conflicted = true;
        break;
      }
      // Other record types, such as "#" header lines, yield no entry.
      default: continue;
    }
    auto rel = strip_rel_dir(rel_dir, path);
    if (!rel) continue;
    e.path = *rel;
    // Status letters are ASCII; a missing one reads ".".
    e.index = letters.size() > 0 ? std::string(1, letters[0]) : ".";
    e.worktree = letters.size() > 1 ? std::string(1, letters[1]) : ".";
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<Commit> parse_git_log(std::string_view text, std::string_view rel_dir) {
  std::vector<Commit> commits;
  for (auto piece : split_on(text, '\x1e')) {
    size_t nul = piece.find('\0');
    // Without a NUL, nul is npos: the header is then the whole piece and the file list is empty.
    std::string_view header = piece.substr(0, nul);
    std::string_view files = nul == std::string_view::npos ? std::string_view() : piece.substr(nul + 1);
    auto fields = split_on(header, '\x1f');
    // Also skips the empty piece that splitting leaves before a leading separator.
    if (fields.size() < 5) continue;
    Commit c{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
             std::string(fields[3]), std::string(fields[4]), {}};
    std::vector<std::string_view> items;
    for (auto item : split_on(files, '\0'))
      if (!item.empty()) items.push_back(item);
    // Items come as status, path pairs; the bound i + 1 ignores a status left without a path. A
    // commit whose files all lie outside rel_dir is still listed, with no files.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      // git puts a line feed before the first status letter of a commit.
      std::string status = trim(items[i]);
      auto path = strip_rel_dir(rel_dir, items[i + 1]);
      if (!path) continue;
      c.files.push_back({std::move(status), std::move(*path)});
    }
    commits.push_back(std::move(c));
  }
  return commits;
}

// Accepts HEAD, @{u} or 7 to 64 hex digits, followed by nothing or by "^" and "~" steps with
// digits: "HEAD~2" and "1a2b3c4^" pass, while "main", "HEAD..x" and "-n" do not. No accepted text
// can start with a dash and be read by git as an option.
bool is_valid_revision(std::string_view rev) {
  std::string_view rest;
  if (rev.substr(0, 4) == "@{u}" || rev.substr(0, 4) == "HEAD") {
    rest = rev.substr(4);
  } else {
    size_t n = 0;
    while (n < rev.size() && is_hex(rev[n])) ++n;
    if (n < 7 || n > 64) return false;
    rest = rev.substr(n);
  }
  if (rest.empty()) return true;
  if (rest[0] != '^' && rest[0] != '~') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '^' || c == '~' || (c >= '0' && c <= '9'); });
}

void validate_revision(std::string_view rev) {
  if (!is_valid_revision(rev)) throw AppError("invalid_params", "invalid revision '" + std::string(rev) + "'");
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || path[0] == '/') return false;
  auto parts = split_on(path, '/');
  if (parts[0] == ".") return false;
  // Compares whole components, so "a..b" is accepted and "a/../b" is refused.
  return std::none_of(parts.begin(), parts.end(), [](std::string_view p) { return p == ".."; });
}

// Compares component by component, so "/a/bc" is not within "/a/b"; equal paths count as within.
// It works on the text alone and does not resolve links, so callers needing that must resolve
// first.
bool path_within(const fs::path& outer, const fs::path& inner) {
  auto o = components(outer), i = components(inner);
  if (outer.has_root_directory() != inner.has_root_directory()) return false;
  return i.size() >= o.size() && std::equal(o.begin(), o.end(), i.begin());
}

void check_relative_path(const fs::path& folder, std::string_view path) {
  if (!is_plain_relative_path(path))
    throw AppError("invalid_params",
                   "path '" + std::string(path) + "' must be relative to the folder and stay inside it");
  std::error_code ec;
  fs::path resolved = fs::canonical(folder / fs::path(std::string(path)), ec);
  // canonical follows symbolic links, so a link leading out of the folder is caught here. If it
  // fails, for example because the file does not exist, the textual check above decides. The
  // folder is compared as given, so it should already be canonical.
  if (!ec && !path_within(folder, resolved))
    throw AppError("invalid_params", "path '" + std::string(path) + "' resolves outside the folder");
}

// For root "/r" and folder "/r/a/b" the result is "a/b". It is empty when the folder is the root
// or lies outside it, and strip_rel_dir then leaves paths unchanged.
std::string rel_dir_of(const fs::path& folder, std::string_view root) {
  fs::path r{std::string(root)};
  if (!path_within(r, folder)) return "";
  auto f = components(folder);
  size_t skip = components(r).size();
  std::string out;
  for (size_t k = skip; k < f.size(); ++k) {
    if (!out.empty()) out += "/";
    out += f[k];
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return lossy_utf8(out);
}

std::optional<uint64_t> parse_unsigned(std::string_view s) {
  // from_chars accepts no plus sign, so one is removed here: "+5" gives 5, while "++5" and "+"
  // fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow sets ec, and stopping early means trailing characters; both are refused, so "12x"
  // gives nullopt, not 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace velkin::git
