// Text files, the repository walk and folder trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/app_error.hpp"
#include "dispatch/fs_scan.hpp"
#include "dispatch/fs_text.hpp"
#include "git/tree.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
namespace fs = std::filesystem;
using velkin::test::TempDir;

namespace {

// The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
// closed before the caller reads it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text fails
// instead of throwing.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the AppError that f throws. If f returns normally the test is marked failed and an empty
// error comes back, so the caller's comparisons still run; other exception types pass through.
template <class F>
AppError error_of(F f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return AppError("", "");
}

// Directory iteration has no set order, hence the sort. Names with a leading dot are listed too,
// so a leftover hidden file would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of the result unsorted, because the tests check the walk order itself.
std::vector<std::string> scanned_paths(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files) out.push_back(f.path);
  return out;
}

}  // namespace

TEST(ReadText, LimitIsCheckedBySizeAndWhileReading) {
  TempDir tmp;
  fs::path big = tmp / "big.txt";
  put(big, "");
  fs::resize_file(big, kDefaultReadLimit);  // zeros are valid text
  // The limit is inclusive: a file of exactly 52428800 bytes (50 * 1024 * 1024) is read, and one
  // byte more is refused below.
  EXPECT_EQ(read_text_limited(big.string(), std::nullopt).size(), kDefaultReadLimit);
  fs::resize_file(big, kDefaultReadLimit + 1);
  AppError e = error_of([&] { read_text_limited(big.string(), std::nullopt); });
  EXPECT_EQ(e.code, "too_large");
  EXPECT_EQ(e.message, "file is 52428801 bytes, limit is 52428800");

  put(tmp / "empty", "");
  put(tmp / "abc", "abc");
  // A limit of 0 is a real limit and does not mean "no limit": the empty file passes and three
  // bytes fail.
  EXPECT_EQ(read_text_limited((tmp / "empty").string(), 0), "");
  EXPECT_EQ(error_of([&] { read_text_limited((tmp / "abc").string(), 0); }).message, "file is 3 bytes, limit is 0");
  EXPECT_EQ(read_text_limited((tmp / "abc").string(), 3), "abc");

  // A file whose reported size says nothing (0 here) is still held to the limit.
  EXPECT_FALSE(read_text_limited("/proc/self/status", std::nullopt).empty());
  e = error_of([&] { read_text_limited("/proc/self/status", 10); });
  EXPECT_EQ(e.code, "too_large");
  // The count is the limit plus one, the point at which reading gave up, and not the file's
  // length, which is greater.
  EXPECT_EQ(e.message, "file is 11 bytes, limit is 10");

  // The byte 0xFF cannot occur anywhere in UTF-8.
  put(tmp / "bad", "ok \xFF");
  EXPECT_EQ(error_of([&] { read_text_limited((tmp / "bad").string(), std::nullopt); }).message,
            "stream did not contain valid UTF-8");
  e = error_of([&] { read_text_limited((tmp / "missing").string(), std::nullopt); });
  EXPECT_EQ(e.code, "io");
  EXPECT_EQ(e.message, "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { read_text_limited(tmp.path().string(), std::nullopt); }).message,
            "Is a directory (os error 21)");
}

TEST(WriteText, ReplacesInOneStepAndLeavesNoTemporaryFile) {
  TempDir tmp;
  fs::path target = tmp / "a" / "b" / "out.json";
  // Neither "a" nor "b" exists yet, so the write has to create the missing parents.
  write_text_atomic(target.string(), "one");
  EXPECT_EQ(get(target), "one");
  write_text_atomic(target.string(), "two");
  EXPECT_EQ(get(target), "two");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"out.json"});

  // A target that cannot be replaced: the error is the rename's, nothing stays behind.
  fs::create_directories(tmp / "c" / "dir" / "inner");
  // A rename cannot put a file over a folder, so the call fails at its last step, when the new
  // text has already been written beside the target. The listing below shows that it was cleared
  // away.
  AppError e = error_of([&] { write_text_atomic((tmp / "c" / "dir").string(), "x"); });
  EXPECT_EQ(e.code, "io");
  EXPECT_EQ(names_in(tmp / "c"), std::vector<std::string>{"dir"});

  // A parent that is a file.
  put(tmp / "file", "f");
  EXPECT_EQ(error_of([&] { write_text_atomic((tmp / "file" / "x").string(), "x"); }).code, "io");
}

TEST(ScanRepo, WalkOrderSkippedFoldersAndCounts) {
  TempDir tmp;
  fs::path r = tmp / "repo";
  put(r / "b.js", "b");
  put(r / "A.TS", "a");
  put(r / "readme.md", "not taken");
  put(r / "Makefile", "not taken");
  put(r / ".eslintrc", "no extension");
  put(r / "conf.yml", "y: 1");
  put(r / "src" / "z.tsx", "z");
  put(r / "src" / "deep" / "more" / "build" / "gone.js", "x");
  put(r / "src" / "rebuild" / "kept.js", "k");
  put(r / "lib" / "x.mjs", "x");
  put(r / "node_modules" / "m.js", "x");
  put(r / ".git" / "h.json", "x");
  put(r / "ios" / "build" / "i.js", "x");
  put(r / "ios" / "app" / "i.js", "i");
  put(r / "android" / "app" / "build" / "a.js", "x");
  put(r / "web" / "builder" / "w.js", "w");  // a name that merely contains a listed one
  // Too long for the default limit on one file, so it counts as skipped.
  put(r / "big.js", std::string(600000, 'x'));
  // 0xC3 opens a two-byte sequence that "(" cannot complete, so the text is not valid UTF-8.
  put(r / "bad.json", "\xC3(");
  fs::create_symlink(r / "b.js", r / "link.js");
  fs::create_directory_symlink(r / "src", r / "linkdir");

  ScanResult all = scan_repo(r.string(), std::nullopt, std::nullopt);
  // A folder's own files come first in byte order, so "A.TS" precedes "b.js"; then its subfolders,
  // last name first: web, src, lib, ios. Within src, z.tsx therefore comes before rebuild. The
  // extension matches in either case, and a folder named "build" is left out at any depth.
  EXPECT_EQ(scanned_paths(all), (std::vector<std::string>{"A.TS", "b.js", "conf.yml", "web/builder/w.js", "src/z.tsx",
                                                          "src/rebuild/kept.js", "lib/x.mjs", "ios/app/i.js"}));
  // Names of other kinds, links and the contents of excluded folders do not count as skipped.
  EXPECT_EQ(all.skipped, 2u);  // big.js and bad.json
  EXPECT_EQ(all.files[0].text, "a");

  ScanResult two = scan_repo(r.string(), 2, std::nullopt);
  EXPECT_EQ(scanned_paths(two), (std::vector<std::string>{"A.TS", "b.js"}));
  EXPECT_EQ(two.skipped, 8u);  // six more candidates, big.js, bad.json

  ScanResult small = scan_repo(r.string(), std::nullopt, 1);
  // The limit is inclusive here too: the seven files of one byte stay and conf.yml moves to the
  // skipped count, which goes from 2 to 3.
  EXPECT_EQ(small.files.size(), 7u);  // conf.yml holds 4 bytes
  EXPECT_EQ(small.skipped, 3u);

  // A root that is missing, or is a file as in the next check, gives an empty result with one skip
  // and no error.
  EXPECT_EQ(scan_result_json(scan_repo((tmp / "missing").string(), std::nullopt, std::nullopt)),
            (json{{"files", json::array()}, {"skipped", 1}}));
  EXPECT_EQ(scan_repo((r / "b.js").string(), std::nullopt, std::nullopt).skipped, 1u);
}

TEST(ScanRepo, PagesTogetherGiveTheWholeWalk) {
  TempDir tmp;
  fs::path r = tmp / "repo";
  put(r / ".env", "API_URL=https://x\nTOKEN=s3cret\n");
  put(r / "a.js", std::string(300, 'a'));
  put(r / "b.ts", std::string(50, 'b'));
  put(r / "c.json", "\xC3(");  // not UTF-8: skipped
  put(r / "d.yml", std::string(900, 'd'));
  put(r / "e.js", std::string(2000, 'e'));  // over the file limit below
  put(r / "src" / "f.tsx", std::string(120, 'f'));
  put(r / "src" / "g.mjs", "g");
  put(r / "src" / "deep" / "h.js", std::string(400, 'h'));
  put(r / "lib" / "i.cjs", std::string(10, 'i'));
  put(r / "node_modules" / "x.js", "x");

  struct Case {
    uint64_t page_bytes;
    ScanLimits limits;
  } cases[] = {
      {1, {}}, {50, {}}, {350, {}}, {1000, {}}, {1 << 20, {}}, {1, {3, 1000}}, {400, {5, 1000}}, {2, {100, 1}},
  };
  // Each case walks the tree once in one go and once page by page, and both must give the same
  // files, texts and skip count. The page sizes run from one that no pair of files fits to one
  // that holds the whole tree.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page_bytes << " maxFiles " << c.limits.max_files << " maxFileBytes "
                                    << c.limits.max_file_bytes);
    ScanResult whole = scan_repo(r.string(), c.limits.max_files, c.limits.max_file_bytes);
    ScanResult joined;
    ScanCursor from;
    for (int pages = 0;; ++pages) {
      // Stops the test if a cursor fails to move forward; the tree has far fewer than 50 files,
      // and each page before the last holds at least one.
      ASSERT_LT(pages, 50);
      ScanResult page = scan_repo_page(r.string(), c.limits, from, c.page_bytes);
      uint64_t bytes = 0;
      for (const auto& f : page.files) bytes += f.text.size();
      // A file larger than the whole budget still has to be returned, alone on its page, or the
      // walk could not get past it. The budget therefore binds pages with two files or more.
      if (page.files.size() > 1) EXPECT_LE(bytes, c.page_bytes);
      for (auto& f : page.files) joined.files.push_back(std::move(f));
      // The sum must equal the skips of the whole walk, so a skipped file may be counted on one
      // page only.
      joined.skipped += page.skipped;
      if (page.next.empty()) break;
      EXPECT_FALSE(page.files.empty());  // a page that stops early holds a file
      auto next = parse_scan_cursor(page.next);
      ASSERT_TRUE(next);
      EXPECT_EQ(scan_cursor_text(*next), page.next);
      // The cursor carries the number of files returned so far over all pages, which lets maxFiles
      // hold for the walk as a whole: with a limit of 3 and one file a page, the third page uses
      // it up.
      EXPECT_EQ(next->files, joined.files.size());
      from = *next;
    }
    EXPECT_EQ(scanned_paths(joined), scanned_paths(whole));
    EXPECT_EQ(joined.skipped, whole.skipped);
    for (size_t i = 0; i < joined.files.size() && i < whole.files.size(); ++i)
      EXPECT_EQ(joined.files[i].text, whole.files[i].text);
  }

  // Small pages: one file each, since every pair exceeds the budget.
  ScanResult first = scan_repo_page(r.string(), {}, {}, 1);
  EXPECT_EQ(scanned_paths(first), std::vector<std::string>{".env"});
  // The values are gone but the names remain. The reduced text has 16 bytes, well over the budget
  // of 1, and is returned all the same.
  EXPECT_EQ(first.files[0].text, "API_URL=\nTOKEN=\n");
  // One candidate passed and one file returned.
  EXPECT_EQ(first.next, "1:1");

  ScanResult missing = scan_repo_page((tmp / "missing").string(), {}, {}, 10);
  EXPECT_TRUE(missing.files.empty());
  EXPECT_EQ(missing.skipped, 1u);
  EXPECT_TRUE(missing.next.empty());
  // Past the end: nothing more.
  ScanResult past = scan_repo_page(r.string(), {}, {1000, 0}, 10);
  EXPECT_TRUE(past.files.empty() && past.next.empty());
  // Skips that lie before the cursor are not counted again.
  EXPECT_EQ(past.skipped, 0u);
}

TEST(ScanRepo, CursorTexts) {
  struct Case {
    const char* text;
    std::optional<std::pair<uint64_t, uint64_t>> cursor;
  } cases[] = {
      {"0:0", std::pair<uint64_t, uint64_t>{0, 0}},
      {"12:7", std::pair<uint64_t, uint64_t>{12, 7}},
      {"18446744073709551615:1", std::pair<uint64_t, uint64_t>{UINT64_MAX, 1}},
      {"3:4", std::nullopt},  // more files than candidates
      {"", std::nullopt},
      {":", std::nullopt},
      {"5", std::nullopt},
      {"5:", std::nullopt},
      {"-1:0", std::nullopt},
      {"+1:0", std::nullopt},
      {"1:0:0", std::nullopt},
      {" 1:0", std::nullopt},
      {"1:0 ", std::nullopt},
      {"18446744073709551616:0", std::nullopt},
  };
  // Both numbers must be plain digits with a single colon between them, so signs, blanks and
  // missing parts are refused. The largest 64-bit value, 18446744073709551615, is accepted, and
  // one more is refused instead of wrapping to 0.
  for (const auto& c : cases) {
    auto parsed = parse_scan_cursor(c.text);
    // Has to stop the test on a mismatch, because the lines below read through c.cursor whenever
    // parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.cursor.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->position, c.cursor->first) << c.text;
      EXPECT_EQ(parsed->files, c.cursor->second) << c.text;
    }
  }
}

TEST(ScanRepo, EnvFilesKeepOnlyVariableNames) {
  struct Case {
    std::string text, names;
  } cases[] = {
      {"API_URL=https://x\nexport  TOKEN = s3cret\n# COMMENT=1\n\n", "API_URL=\nTOKEN=\n"},
      {"A=1\r\nB.c-d_e=2\r\n", "A=\nB.c-d_e=\n"},
      {"=x\nno equals\nbad name=1\nsp ace=2\nexport=3\n", "export=\n"},
      {"  X=\"a=b\"", "X=\n"},
  };
  // A leading "export" and the blanks around a name are dropped, yet "export=3" defines a variable
  // of that name. The line splits at its first "=", so X="a=b" gives X. Comments, empty names and
  // names with a blank inside vanish, and each name kept ends in a plain line feed, even after
  // CRLF input.
  for (const auto& c : cases) EXPECT_EQ(reduce_env_text(c.text), c.names) << c.text;

  TempDir tmp;
  fs::path r = tmp / "repo";
  put(r / ".env", "API_URL=https://x\nexport TOKEN = s3cret\n# c\n\n");
  put(r / ".env.production", "BIG=" + std::string(2000000, 'v') + "\nNEXT=1");  // no size limit for .env files
  put(r / ".envrc", "X=1\n");
  put(r / "sub" / ".env.bad", "A=\xFF\n");
  // The limit of 10 bytes would refuse the first two files if it applied to them.
  ScanResult res = scan_repo(r.string(), std::nullopt, 10);
  ASSERT_EQ(res.files.size(), 3u);
  EXPECT_EQ(res.files[0].path, ".env");
  EXPECT_EQ(res.files[0].text, "API_URL=\nTOKEN=\n");
  // NEXT follows a value of two million bytes, so its presence shows that the file was read to the
  // end.
  EXPECT_EQ(res.files[1].text, "BIG=\nNEXT=\n");
  EXPECT_EQ(res.files[2].path, ".envrc");
  // This is sub/.env.bad. The invalid byte sits in a value that would be dropped anyway, but the
  // file is still refused as a whole.
  EXPECT_EQ(res.skipped, 1u);
}

TEST(FolderTree, ReadsYamlFilesSortedByPath) {
  TempDir tmp;
  fs::path d = tmp / "tree";
  // A folder that does not exist yet reads as an empty tree, not as an error.
  EXPECT_TRUE(git::read_tree(d.string()).empty());
  put(d / "velkin.yaml", "v");
  put(d / "environments" / "dev.yaml", "e");
  put(d / "collections" / "api" / "_collection.yaml", "c");
  put(d / "collections" / "Zed.yaml", "Z");
  put(d / "collections" / "api" / "list.yml", "yml");
  put(d / "collections" / "api" / "x.yaml.bak", "bak");
  put(d / "collections" / ".hidden" / "h.yaml", "h");
  put(d / "collections" / ".dot.yaml", "d");
  put(d / "node_modules" / "n.yaml", "n");
  put(d / "a" / "node_modules" / "n.yaml", "n");
  put(d / ".git" / "g.yaml", "g");
  put(d / "UPPER.YAML", "u");
  fs::create_symlink(d / "velkin.yaml", d / "link.yaml");
  auto files = git::read_tree(d.string());
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Sorting is by the bytes of the whole relative path, so "Zed" comes before "api". Other
  // endings, including .yml and .YAML, dot names, node_modules at any depth and links are left
  // out.
  EXPECT_EQ(paths, (std::vector<std::string>{"collections/Zed.yaml", "collections/api/_collection.yaml",
                                             "environments/dev.yaml", "velkin.yaml"}));
  EXPECT_EQ(files[0].text, "Z");
  EXPECT_EQ(git::read_tree(d.string() + "/").size(), 4u);

  put(d / "environments" / "bad.yaml", "\xFE");
  // One unreadable text fails the whole read, unlike the repository scan, which skips the file and
  // goes on.
  AppError e = error_of([&] { git::read_tree(d.string()); });
  EXPECT_EQ(e.code, "io");
  EXPECT_EQ(e.message, "stream did not contain valid UTF-8");
}

TEST(FolderTree, WriteChecksPathsAndPrunes) {
  TempDir tmp;
  fs::path d = tmp / "tree";
  // The last entry gives its length of 8 because the text holds a zero byte; without it the string
  // would end after "a" and be a valid path.
  std::vector<std::string> bad = {"../x.yaml", "a/../../x.yaml",           "/abs.yaml", "./a.yaml", ".", "",
                                  "a/..",      std::string("a\0b.yaml", 8)};
  for (const auto& p : bad) {
    // The good entry comes first on purpose: entries are written in order, and a bad one stops the
    // call without undoing those before it.
    AppError e = error_of([&] { git::write_tree(d.string(), {{"first.yaml", "1"}, {p, "x"}}, false); });
    EXPECT_EQ(e.code, "invalid_params");
    EXPECT_EQ(e.message, "invalid relative path '" + p + "'");
  }
  EXPECT_EQ(get(d / "first.yaml"), "1");  // written before the bad entry
  EXPECT_FALSE(fs::exists(tmp / "x.yaml"));
  // The path "a/../../x.yaml" must be refused before its parent folder "a" is created.
  EXPECT_FALSE(fs::exists(d / "a"));

  put(d / "environments" / "old.yaml", "old");
  put(d / "environments" / "keep.txt", "t");
  put(d / "environments" / ".hidden.yaml", "h");
  put(d / "environments" / "node_modules" / "n.yaml", "n");
  put(d / "collections" / "api" / "gone.yaml", "g");
  put(d / "other" / "stay.yaml", "s");

  git::write_tree(d.string(), {{"environments/dev.yaml", "dev"}}, false);
  EXPECT_TRUE(fs::exists(d / "environments" / "old.yaml"));

  // The "." inside the first path must be resolved before pruning compares names, or the dev.yaml
  // just written would look unlisted and be deleted. A leading "./" was refused above.
  git::write_tree(d.string(), {{"environments/./dev.yaml", "dev2"}, {"collections/api/_collection.yaml", "c"}}, true);
  EXPECT_EQ(get(d / "environments" / "dev.yaml"), "dev2");
  EXPECT_FALSE(fs::exists(d / "environments" / "old.yaml"));
  EXPECT_FALSE(fs::exists(d / "collections" / "api" / "gone.yaml"));
  // Pruning leaves other endings, dot files, node_modules and anything outside environments and
  // collections alone.
  for (const char* kept : {"environments/keep.txt", "environments/.hidden.yaml", "environments/node_modules/n.yaml",
                           "collections/api/_collection.yaml", "other/stay.yaml", "first.yaml"})
    EXPECT_TRUE(fs::exists(d / kept)) << kept;

  // With nothing listed, pruning removes the remaining .yaml files but keeps the folders they were
  // in.
  git::write_tree(d.string(), {}, true);
  EXPECT_FALSE(fs::exists(d / "environments" / "dev.yaml"));
  EXPECT_FALSE(fs::exists(d / "collections" / "api" / "_collection.yaml"));
  EXPECT_TRUE(fs::is_directory(d / "collections" / "api"));
  EXPECT_TRUE(fs::exists(d / "other" / "stay.yaml"));
}

TEST(FolderTree, LinksNeverCarryWritesOrDeletionsOutOfTheFolder) {
  TempDir tmp;
  fs::path d = tmp / "tree", outside = tmp / "outside";
  put(outside / "victim.yaml", "precious");
  put(outside / "target.yaml", "precious");
  fs::create_directories(d);
  // The link stands where pruning looks for files, so a walk that followed it would delete both
  // files in the outside folder.
  fs::create_directory_symlink(outside, d / "collections");
  fs::create_directory_symlink(outside, d / "linked");
  fs::create_symlink(outside / "target.yaml", d / "file.yaml");
  put(d / "environments" / "x.yaml", "x");
  fs::create_symlink(outside / "victim.yaml", d / "environments" / "link.yaml");

  // The second and third paths name nothing that exists, so the check has to resolve the parent
  // folders and cannot rely on the target. The refusal reads the same as for a ".." path.
  for (std::string p : {"collections/victim.yaml", "linked/new.yaml", "linked/sub/new.yaml"}) {
    AppError e = error_of([&] { git::write_tree(d.string(), {{p, "overwritten"}}, false); });
    EXPECT_EQ(e.message, "invalid relative path '" + p + "'");
  }
  // Here the link is the last part of the path and not a folder on the way. The write is accepted,
  // and the file it points to must keep its text.
  git::write_tree(d.string(), {{"file.yaml", "mine"}}, true);
  EXPECT_EQ(get(d / "file.yaml"), "mine");
  EXPECT_FALSE(fs::is_symlink(d / "file.yaml"));  // the link itself was replaced
  EXPECT_EQ(get(outside / "victim.yaml"), "precious");
  EXPECT_EQ(get(outside / "target.yaml"), "precious");
  EXPECT_FALSE(fs::exists(outside / "new.yaml"));
  EXPECT_FALSE(fs::exists(d / "environments" / "x.yaml"));        // pruned
  EXPECT_TRUE(fs::is_symlink(d / "environments" / "link.yaml"));  // links are never pruned

  // Links that stay inside the folder are fine.
  fs::create_directories(d / "real");
  fs::create_directory_symlink(d / "real", d / "alias");
  // The parent resolves to "real", still inside the folder, so the write goes through the link.
  git::write_tree(d.string(), {{"alias/in.yaml", "in"}}, false);
  EXPECT_EQ(get(d / "real" / "in.yaml"), "in");
}
