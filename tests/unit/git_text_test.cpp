// Classification, redaction, output parsing and argument checks of the git
// runner and methods.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "git/git_text.hpp"
#include "base/utf8.hpp"
#include "git/records.hpp"
#include "git/runner.hpp"
#include "base/shell_path.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using namespace velkin::git;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
// Takes standard error first although GitOutput starts with standard output, so a case with error
// text alone passes one argument.
GitOutput failed(std::string err, std::string out = "") { return GitOutput{std::move(out), std::move(err), false}; }
}  // namespace

// The texts are tried against an ordered table of rows, so one that fits two rows gets the earlier
// code. Some codes have a fixed message, others append git's own text as the detail, and not_found
// and git put "git show failed: " before it, with the subcommand passed in. The detail is trimmed:
// the blank before "! [rejected]" and the closing line feed are gone, and blank output leaves it
// empty.
TEST(GitClassify, FirstMatchingRowDecides) {
  struct Case {
    std::string err, out, code, message;
  } cases[] = {
      {"fatal: not a git repository (or any of the parent directories): .git", "", "not_a_repo",
       "Not a Git repository"},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled", "", "git_auth",
       "Git authentication failed. Velkin never prompts for credentials; check your SSH key or credential helper. "
       "fatal: could not read Username for 'https://h': terminal prompts disabled"},
      {"git@h: Permission denied (publickey).", "", "git_auth",
       "Git authentication failed. Velkin never prompts for credentials; check your SSH key or credential helper. "
       "git@h: Permission denied (publickey)."},
      {"fatal: Not possible to fast-forward, aborting.", "", "git_diverged",
       "The branch has diverged from its upstream; fast-forward is not possible. Nothing was merged. fatal: Not "
       "possible to fast-forward, aborting."},
      {" ! [rejected]  HEAD -> main (fetch first)\n", "", "git_diverged",
       "The branch has diverged from its upstream; fast-forward is not possible. Nothing was merged. ! [rejected]  "
       "HEAD -> main (fetch first)"},
      {"error: Pulling is not possible because you have unmerged files.", "", "git_conflict",
       "Unresolved merge conflicts. Resolve them in Git first. error: Pulling is not possible because you have "
       "unmerged files."},
      // Row 5 comes before row 8.
      {"error: Your local changes to the following files would be overwritten\nfatal: bad revision 'x'", "",
       "git_dirty",
       "Local changes would be overwritten. Commit or stash them in Git first. error: Your local changes to the "
       "following files would be overwritten\nfatal: bad revision 'x'"},
      // Empty standard error: the output decides and gives the detail.
      {"", "On branch main\nnothing to commit, working tree clean\n", "nothing_to_commit", "Nothing to commit"},
      {"fatal: no upstream configured for branch 'x'", "", "no_upstream", "The current branch has no upstream"},
      {"fatal: ambiguous argument 'HEAD~9': unknown revision", "", "not_found",
       "git show failed: fatal: ambiguous argument 'HEAD~9': unknown revision"},
      {"fatal: something else\n", "", "git", "git show failed: fatal: something else"},
      {"  \n", "  \n", "git", "git show failed: "},
  };
  for (const auto& c : cases) {
    AppError e = classify_git_error("show", failed(c.err, c.out));
    EXPECT_EQ(e.code, c.code) << c.err;
    EXPECT_EQ(e.message, c.message) << c.err;
  }
}

// The order matters: a cut made first could remove the "://" that marks a URL and leave the rest
// of a credential unrecognised, as in "er:pw@host".
TEST(GitClassify, DetailIsRedactedThenCutToItsLast600Characters) {
  // What stands between "://" and the last "@" before the path becomes "***", whatever the scheme
  // and even when it is empty. An "@" after the first slash belongs to the path and is left alone.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://alice:pw@host/repo.git", "https://***@host/repo.git"},
      {"https://token@host:8443/x and ssh://u@h/y", "https://***@host:8443/x and ssh://***@h/y"},
      {"https://a@b@host/p", "https://***@host/p"},  // everything before the last "@"
      {"https://host/p@q", "https://host/p@q"},      // "@" after the authority stays
      {"url https://user:pw@host", "url https://***@host"},
      {"'https://user:pw@host'", "'https://***@host'"},
      {"no url here", "no url here"},
      {"://@x", "://***@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.in), c.out) << c.in;

  // 1,000 characters (two-byte ones) become "..." and the last 600.
  std::string detail = "https://user:secret@h/ ";
  while (detail.size() < 2000) detail += "\xC3\xA9";
  std::string redacted = redact_credentials(detail);
  AppError e = classify_git_error("fetch", failed(detail));
  // The cut counts characters, not bytes: 600 characters of two bytes each are the last 1200
  // bytes, so none of them is split.
  std::string expected = "git fetch failed: ..." + redacted.substr(redacted.size() - 1200);
  EXPECT_EQ(e.message, expected);
  EXPECT_EQ(e.message.find("secret"), std::string::npos);
}

TEST(GitParse, LogRecordsWithTheirFiles) {
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. The
  // pieces are separate literals because a hex escape takes in all hex digits after it: "\x1eaaa"
  // would be one escape. In the data \x1e starts a commit, \x1f separates its fields, and \0 ends
  // the header and each status or path.
  std::string out =
      "\x1e"
      "aaa\x1f"
      "Ann\x1f"
      "ann@x\x1f"
      "2024-01-02T03:04:05+00:00\x1f"
      "first: subject"
      "\0\nM\0sync/a.yaml\0D\0sync/b c.yaml\0A\0other/x.yaml\0"
      "\x1e"
      "bbb\x1f"
      "Bob\x1f"
      "bob@x\x1f"
      "2024-01-01T00:00:00+01:00\x1f"
      " merge "
      "\0"
      "\x1e"
      "ccc\x1f"
      "short"
      "\0\nA\0sync/z\0"
      "\x1e"
      "ddd\x1f"
      "D\x1f"
      "d@x\x1f"
      "date\x1f"
      "s\x1f"
      "extra"
      "\0\nM\0sync/odd\0M\0"s;
  std::string text(out.data(), out.size());
  // Paths outside "sync" are left out and the others lose the "sync/" prefix, so "aaa" keeps two
  // of its three files.
  auto commits = parse_git_log(text, "sync");
  // "ccc" has two fields instead of five and is dropped, while the extra field of "ddd" does not
  // cost it its place.
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].sha, "aaa");
  EXPECT_EQ(commits[0].author, "Ann");
  EXPECT_EQ(commits[0].email, "ann@x");
  EXPECT_EQ(commits[0].date, "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(commits[0].subject, "first: subject");
  ASSERT_EQ(commits[0].files.size(), 2u);
  EXPECT_EQ(commits[0].files[0].status, "M");  // the line feed git writes before it is gone
  EXPECT_EQ(commits[0].files[0].path, "a.yaml");
  EXPECT_EQ(commits[0].files[1].status, "D");
  EXPECT_EQ(commits[0].files[1].path, "b c.yaml");
  EXPECT_EQ(commits[1].subject, " merge ");
  EXPECT_TRUE(commits[1].files.empty());
  EXPECT_EQ(commits[2].sha, "ddd");
  ASSERT_EQ(commits[2].files.size(), 1u);  // a lone trailing item is ignored
  EXPECT_EQ(commits[2].files[0].path, "odd");

  // An empty folder means the repository's root: nothing is filtered and paths stay whole.
  auto whole = parse_git_log(text, "");
  EXPECT_EQ(whole[0].files.size(), 3u);
  EXPECT_EQ(whole[0].files[2].path, "other/x.yaml");
}

TEST(GitParse, StatusRecordsByKind) {
  // The first character gives the kind, and with it the number of fields before the path: 8 for
  // "1", 9 for "2" and 10 for "u". The path is all that follows, so its blanks survive. A "2"
  // record has its old path as a separate item, which must be consumed with it or it would be read
  // as a record of its own.
  std::string out =
      "1 .M N... 100644 100644 100644 aaa aaa sync/with blanks.yaml\0"
      "1 A. N... 000000 100644 100644 000 bbb other/x\0"
      "2 R. N... 100644 100644 100644 aaa bbb R100 sync/new.yaml\0sync/old.yaml\0"
      "u UU N... 100644 100644 100644 100644 a b c sync/conflict.yaml\0"
      "? sync/untracked file\0"
      "! sync/ignored\0"
      "# branch.oid abc\0"
      "1 M. short\0"
      "u UU too few fields\0"s;
  auto entries = parse_status(std::string(out.data(), out.size()), "sync");
  // Left out are other/x, which lies outside the folder, the ignored file, the "#" header and the
  // two records with too few fields.
  ASSERT_EQ(entries.size(), 4u);
  auto check = [&](size_t i, std::string path, std::string index, std::string wt, bool conflicted, bool untracked) {
    EXPECT_EQ(entries[i].path, path);
    EXPECT_EQ(entries[i].index, index) << path;
    EXPECT_EQ(entries[i].worktree, wt) << path;
    EXPECT_EQ(entries[i].conflicted, conflicted) << path;
    EXPECT_EQ(entries[i].untracked, untracked) << path;
  };
  // ".M" is split into index "." and worktree "M"; the dot for "unchanged" is passed on as it is.
  check(0, "with blanks.yaml", ".", "M", false, false);
  check(1, "new.yaml", "R", ".", false, false);
  check(2, "conflict.yaml", "U", "U", true, false);
  // An untracked record has no status pair, so "?" is filled in for both columns.
  check(3, "untracked file", "?", "?", false, true);
}

// Accepted are HEAD, @{u} or 7 to 64 hex digits, each followed by any run of "^" and "~" with a
// number. The last two rows have 64 and 65 digits. Letters other than hex digits must match in
// case, and branch names are refused even where git would know them. "--output=x" shows why the
// form is strict: git would read it as an option.
TEST(GitChecks, Revisions) {
  struct Case {
    const char* rev;
    bool ok;
  } cases[] = {
      {"HEAD", true},
      {"@{u}", true},
      {"HEAD~2", true},
      {"@{u}^", true},
      {"HEAD^^~3", true},
      {"abcdef1", true},
      {"ABCDEF1234^2", true},
      {"abcdef", false},
      {"main", false},
      {"head", false},
      {"HEAD~x", false},
      {"HEAD:path", false},
      {"", false},
      {"--output=x", false},
      {"@{U}", false},
      {"HEAD@{1}", false},
      {"0123456789012345678901234567890123456789012345678901234567890123", true},
      {"01234567890123456789012345678901234567890123456789012345678901234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_revision(c.rev), c.ok) << c.rev;
  try {
    validate_revision("main");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "invalid_params");
    EXPECT_EQ(e.message, "invalid revision 'main'");
  }
}

TEST(GitChecks, RelativePaths) {
  // ".." is refused as a whole component anywhere, but "..a" is an ordinary name. "." is refused
  // only at the start, and doubled or trailing slashes pass. The explicit length of 3 keeps the
  // zero byte in the last path.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"a.yaml", true},     {"a/b/c.yaml", true}, {"a/./b", true},   {"a//b", true},  {"a/", true},
      {"with blank", true}, {"..a", true},        {"", false},       {".", false},    {"./a", false},
      {"/a", false},        {"..", false},        {"a/../b", false}, {"a/..", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_relative_path(c.path), c.ok) << c.path;

  velkin::test::TempDir tmp;
  // Made canonical first, because the temporary directory may itself lie behind a link and the
  // folder would then differ from the resolved form of the paths in it.
  fs::path folder = fs::canonical(tmp.path()) / "f";
  fs::create_directories(folder / "in");
  fs::create_directory_symlink(tmp.path(), folder / "out");
  fs::create_directory_symlink(folder / "in", folder / "alias");
  check_relative_path(folder, "alias/x");         // resolves inside
  check_relative_path(folder, "missing/deeper");  // does not exist: accepted
  try {
    // The spelling is that of a plain name; it is refused because the link leads to the folder's
    // parent.
    check_relative_path(folder, "out");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message, "path 'out' resolves outside the folder");
  }
}

TEST(GitChecks, FolderRelativePaths) {
  EXPECT_EQ(strip_rel_dir("", "a/b"), "a/b");
  EXPECT_EQ(strip_rel_dir("sync", "sync/a"), "a");
  // No value means that the path is the folder itself or lies outside it. "synced/a" shows that
  // the prefix must end at a slash.
  EXPECT_EQ(strip_rel_dir("sync", "sync/"), std::nullopt);
  EXPECT_EQ(strip_rel_dir("sync", "sync"), std::nullopt);
  EXPECT_EQ(strip_rel_dir("sync", "synced/a"), std::nullopt);
  EXPECT_EQ(rel_dir_of("/r/a/b", "/r"), "a/b");
  EXPECT_EQ(rel_dir_of("/r", "/r"), "");
  // A folder outside the root gives "", the same as the root itself, so the result cannot tell the
  // two apart.
  EXPECT_EQ(rel_dir_of("/rx/a", "/r"), "");
  EXPECT_EQ(parse_unsigned("+12"), 12u);
  EXPECT_EQ(parse_unsigned("-1"), std::nullopt);
  EXPECT_EQ(parse_unsigned("1x"), std::nullopt);
}

TEST(GitDiscovery, CandidateFoldersAndOrder) {
  // There is one item more than there are colons, and empty items are kept; the next function
  // drops them.
  EXPECT_EQ(split_colon_list(":"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split_colon_list(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_colon_list("/a::b:"), (std::vector<std::string>{"/a", "", "b", ""}));

  // Relative and empty entries of PATH are dropped, the others keep their order, and the four
  // fixed folders follow. Without a PATH only those four remain.
  EXPECT_EQ(
      candidate_folders(std::string("/x:rel:::/y")),
      (std::vector<std::string>{"/x", "/y", "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"}));
  EXPECT_EQ(candidate_folders(std::nullopt).size(), 4u);

  velkin::test::TempDir tmp;
  fs::path real = tmp / "real", linked = tmp / "linked", folder = tmp / "folder";
  fs::create_directories(real);
  // The file gets no execute permission and is still listed below, so the ordering does not depend
  // on it.
  std::ofstream(real / "git") << "#!/bin/sh\n";
  fs::create_directories(linked);
  fs::create_symlink(real / "git", linked / "git");
  fs::create_directories(folder / "git");
  // /usr/bin moves to the end although it is passed first. The folder whose "git" is a directory
  // and the missing one give nothing, the second spelling of real adds no duplicate, and the link
  // stays as an entry under its own name.
  auto order = order_candidates(
      {"/usr/bin", folder.string(), real.string(), linked.string(), real.string() + "/", (tmp / "none").string()});
  EXPECT_EQ(order, (std::vector<std::string>{(real / "git").string(), (linked / "git").string(), "/usr/bin/git"}));

  EXPECT_EQ(version_text("git version 2.39.5\n"), "2.39.5");
  // The prefix is removed as often as it occurs at the start, and what follows the number is kept.
  EXPECT_EQ(version_text("  git version git version 2.4 (Apple Git-1)\n"), "2.4 (Apple Git-1)");
  EXPECT_EQ(version_text("hub 1.0"), "hub 1.0");
}

TEST(GitRecords, ReaderMessages) {
  // Parameters come as an object or as an array of the three fields in order; both too few and too
  // many items are errors. 4294967296 is 2^32, one more than a u32 can hold.
  struct Case {
    json params;
    std::string message;
  } cases[] = {
      {json::object(), "missing field `dir`"},
      {json{{"dir", nullptr}}, "invalid type: null, expected a string"},
      {json{{"dir", "/d"}, {"limit", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {json{{"dir", "/d"}, {"limit", "5"}}, "invalid type: string \"5\", expected u32"},
      {json{{"dir", "/d"}, {"path", 1}}, "invalid type: integer `1`, expected a string"},
      {json::array({"/d"}), "invalid length 1, expected struct LogParams with 3 elements"},
      {json::array({"/d", 1, "p", 4}), "invalid length 4, expected fewer elements in array"},
      {json("x"), "invalid type: string \"x\", expected struct LogParams"},
  };
  for (const auto& c : cases) {
    try {
      read_log_params(c.params);
      ADD_FAILURE() << c.params;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "invalid_params");
      EXPECT_EQ(e.message, c.message) << c.params;
    }
  }
  // A null limit counts as absent, while a null dir above is an error. Unknown fields are ignored.
  auto p = read_log_params(json{{"dir", "/d"}, {"limit", nullptr}, {"path", "a"}, {"other", 1}});
  EXPECT_EQ(p.limit, std::nullopt);
  EXPECT_EQ(p.path, "a");

  // Objects and two-item arrays may be mixed in one list.
  auto files = read_file_entries(json::array({json{{"path", "a"}, {"text", "x"}}, json::array({"b", "y"})}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, "b");
  struct Bad {
    json files;
    std::string message;
  } bad[] = {
      {nullptr, "invalid type: null, expected a sequence"},
      {json::array({json{{"path", "a"}}}), "missing field `text`"},
      {json::array({json::array({"a"})}), "invalid length 1, expected struct FileEntry with 2 elements"},
      {json::array({5}), "invalid type: integer `5`, expected struct FileEntry"},
  };
  for (const auto& b : bad) {
    try {
      read_file_entries(b.files);
      ADD_FAILURE() << b.files;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message, b.message);
    }
  }
}

TEST(LossyText, InvalidSequencesBecomeReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFFz", "a" + R + "z"},
      {"a\xE2\x82z", "a" + R + "z"},  // a cut sequence is one replacement
      {"\xED\xA0\x80", R + R + R},    // surrogates are not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3", R},
  };
  // The number of replacements depends on where a sequence breaks. E2 82 is a valid start, so it
  // becomes one and the "z" after it is kept. A0 can never follow ED, so there each of the three
  // bytes becomes one of its own.
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
  Utf8Checker check;
  // A sequence may be split between calls: E2 82 is accepted as unfinished, and only finish()
  // reports it as incomplete. finish() does not drop it either, so the AC fed next completes the
  // euro sign.
  EXPECT_TRUE(check.feed("ok \xE2\x82"));
  EXPECT_FALSE(check.finish());
  EXPECT_TRUE(check.feed("\xAC"));
  EXPECT_TRUE(check.finish());
  // An overlong form of "/", refused by feed() at once because no further byte could make it
  // valid.
  EXPECT_FALSE(check.feed("\xC0\xAF"));
}
