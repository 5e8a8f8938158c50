// The git methods against real repositories.
#include "e2e/git_fixture.hpp"

using namespace gitfix;

namespace {

json dir_params(const fs::path& p) { return json{{"dir", p.string()}}; }

}  // namespace

TEST(GitMethods, InfoOutsideAndInsideRepositories) {
  GitWorld w;
  fs::path plain = w / "plain";
  fs::create_directories(plain);
  fs::path work = w.clone("work");
  fs::create_directories(work / "sync" / "env");
  Engine& e = w.engine();

  // A folder outside a repository is a normal answer and not an error. The version is compared
  // exactly, so the git that the engine finds must be this one.
  EXPECT_EQ(e.ok("git.info", dir_params(plain)), (json{{"available", true}, {"isRepo", false}, {"version", "2.39.5"}}));

  json info = e.ok("git.info", dir_params(work / "sync" / "env"));
  // sync/env is empty and so unknown to git, yet it still has a relDir. The clone set up
  // origin/main as upstream, and both counts are 0 because nothing has been committed since.
  EXPECT_EQ(info, (json{{"available", true},
                        {"version", "2.39.5"},
                        {"isRepo", true},
                        {"repoRoot", work.string()},
                        {"relDir", "sync/env"},
                        {"branch", "main"},
                        {"detached", false},
                        {"head", w.head(work)},
                        {"upstream", "origin/main"},
                        {"ahead", 0},
                        {"behind", 0}}));

  // A folder reached through a link is taken as the real folder.
  fs::create_directory_symlink(work / "sync", w / "link");
  // The link itself lies outside the repository, so without resolving it the folder would not be
  // seen as part of one.
  EXPECT_EQ(e.ok("git.info", dir_params(w / "link"))["relDir"], "sync");

  // One local commit ahead.
  write_file(work / "sync" / "a.yaml", "a: 1\n");
  w.sh(work, "git add -A && git commit -q -m local");
  info = e.ok("git.info", dir_params(work));
  EXPECT_EQ(info["ahead"], 1);
  EXPECT_EQ(info["behind"], 0);
  // At the top of the repository relDir is an empty string, not ".".
  EXPECT_EQ(info["relDir"], "");

  // Detached HEAD: no branch.
  w.sh(work, "git checkout -q --detach HEAD");
  info = e.ok("git.info", dir_params(work));
  EXPECT_EQ(info["detached"], true);
  // The key is left out altogether rather than set to null.
  EXPECT_FALSE(info.contains("branch"));

  // No commits yet, even with an upstream configured: no head, upstream or counts.
  fs::path fresh = w / "fresh";
  fs::create_directories(fresh);
  w.sh(fresh, "git init -q && git remote add origin " + quote(w.url()) +
                  " && git config branch.main.remote origin && git config branch.main.merge refs/heads/main");
  // The whole object is compared, so a stray head, upstream or count would fail. The branch is
  // still named before its first commit; "main" comes from init.defaultBranch in the scratch
  // configuration.
  EXPECT_EQ(e.ok("git.info", dir_params(fresh)), (json{{"available", true},
                                                       {"version", "2.39.5"},
                                                       {"isRepo", true},
                                                       {"repoRoot", fresh.string()},
                                                       {"relDir", ""},
                                                       {"branch", "main"},
                                                       {"detached", false}}));
}

TEST(GitMethods, FolderAndParamsErrors) {
  GitWorld w;
  fs::path work = w.clone("work");
  Engine& e = w.engine();
  // The folder rows cover a path that is not absolute, one that does not exist, and one that is
  // the parent of a repository but not inside any. A folder name with a NUL is reported whole, not
  // cut to the real folder before it. The other rows cover decoding: missing fields, wrong types,
  // numbers outside u32 and an array of the wrong length.
  struct Case {
    std::string method;
    json params;
    std::string code, message;
  } cases[] = {
      {"git.status", json{{"dir", "relative/folder"}}, "invalid_params", "dir must be an absolute path"},
      {"git.info", json{{"dir", ""}}, "invalid_params", "dir must be an absolute path"},
      {"git.status", dir_params(w / "missing"), "not_found", "folder " + (w / "missing").string()},
      {"git.status", dir_params(w.root()), "not_a_repo", "Not a Git repository"},
      {"git.status", json{{"dir", work.string() + std::string("\0/x", 3)}}, "not_found",
       "folder " + work.string() + std::string("\0/x", 3)},
      {"git.status", json::object(), "invalid_params", "missing field `dir`"},
      {"git.status", json{{"dir", 5}}, "invalid_params", "invalid type: integer `5`, expected a string"},
      {"git.fetch", nullptr, "invalid_params", "invalid type: null, expected struct DirParams"},
      {"git.log", json{{"dir", work.string()}, {"limit", -1}}, "invalid_params",
       "invalid value: integer `-1`, expected u32"},
      {"git.log", json{{"dir", work.string()}, {"limit", 1.5}}, "invalid_params",
       "invalid type: floating point `1.5`, expected u32"},
      {"git.show", json::array({work.string(), "HEAD"}), "invalid_params",
       "invalid length 2, expected struct ShowParams with 3 elements"},
      {"git.commit", json{{"dir", work.string()}, {"message", "m"}, {"paths", "a"}}, "invalid_params",
       "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    // Code and message are compared separately, and both print the request, since one loop serves
    // every row.
    json err = e.error(c.method, c.params);
    EXPECT_EQ(err["code"], c.code) << c.method << " " << c.params.dump();
    EXPECT_EQ(err["message"], c.message) << c.method << " " << c.params.dump();
  }
  // Params as an array in field order, null for an absent optional.
  EXPECT_EQ(e.ok("git.log", json::array({work.string(), nullptr, nullptr})).size(), 1u);
}

TEST(GitMethods, StatusOfAFolderWithItsRelativePaths) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path sync = work / "sync";
  // The space in the name checks that a path is not split at blanks when git's output is read.
  write_file(sync / "new file.yaml", "x\n");
  write_file(sync / "velkin.yaml", "changed\n");
  write_file(sync / "staged.yaml", "s\n");
  // Only this file is staged, so the three files under sync show three different states: added to
  // the index, changed in the worktree, and untracked.
  w.sh(work, "git add sync/staged.yaml");
  write_file(work / "outside.txt", "o\n");
  Engine& e = w.engine();

  json st = e.ok("git.status", dir_params(sync));
  auto entry = [](std::string path, std::string index, std::string worktree, bool untracked) {
    return json{
        {"path", path}, {"index", index}, {"worktree", worktree}, {"conflicted", false}, {"untracked", untracked}};
  };
  // Paths are relative to the folder asked about, and outside.txt is left out. "." marks the side
  // without a change. Untracked files come after the tracked ones, whatever their names.
  EXPECT_EQ(st, json::array({entry("staged.yaml", "A", ".", false), entry("velkin.yaml", ".", "M", false),
                             entry("new file.yaml", "?", "?", true)}));
  // The three files under sync and outside.txt make 4.
  EXPECT_EQ(e.ok("git.status", dir_params(work)).size(), 4u);
}

TEST(GitMethods, LogAndIncomingCommitsWithTheirFiles) {
  GitWorld w;
  fs::path work = w.clone("work");
  write_file(work / "sync" / "a.yaml", "a\n");
  write_file(work / "sync" / "velkin.yaml", "format: 2\n");
  write_file(work / "other.txt", "o\n");
  w.sh(work, "git add -A && git commit -q -m 'second: change'");
  // The file added by the second commit is deleted by the third, so the log has an added, a
  // modified and a deleted entry to report.
  w.sh(work, "git rm -q sync/a.yaml && git commit -q -m third");
  Engine& e = w.engine();

  json log = e.ok("git.log", json{{"dir", (work / "sync").string()}});
  // An assertion and not an expectation, because the lines below index into the list. The third
  // entry is the first commit of the remote.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["subject"], "third");
  EXPECT_EQ(log[0]["files"], json::array({json{{"status", "D"}, {"path", "a.yaml"}}}));
  // The same commit also added other.txt, which is left out because it lies outside sync. The
  // listed paths lose their "sync/" prefix.
  EXPECT_EQ(log[1]["files"],
            json::array({json{{"status", "A"}, {"path", "a.yaml"}}, json{{"status", "M"}, {"path", "velkin.yaml"}}}));
  EXPECT_EQ(log[1]["author"], "Test Author");
  EXPECT_EQ(log[1]["email"], "author@example.test");
  // The fixture commits with a fixed date, so the exact text can be compared.
  EXPECT_EQ(log[1]["date"], "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(log[1]["sha"].get<std::string>().size(), 40u);
  EXPECT_EQ(log[2]["files"], json::array({json{{"status", "A"}, {"path", "velkin.yaml"}}}));

  // Limits: 0 reads as 1, a path narrows the history.
  EXPECT_EQ(e.ok("git.log", json{{"dir", work.string()}, {"limit", 0}}).size(), 1u);
  // A limit beyond the length of the history is no error and gives all 3 commits.
  EXPECT_EQ(e.ok("git.log", json{{"dir", work.string()}, {"limit", 10000}}).size(), 3u);
  json narrowed = e.ok("git.log", json{{"dir", work.string()}, {"path", "other.txt"}});
  ASSERT_EQ(narrowed.size(), 1u);
  // The commit changed two other files as well; the path narrows its file list and not only the
  // choice of commits.
  EXPECT_EQ(narrowed[0]["files"], json::array({json{{"status", "A"}, {"path", "other.txt"}}}));

  // Paths that leave the folder.
  fs::create_directory_symlink(w.root(), work / "sync" / "out");
  // The first three are refused by their spelling, even "./a.yaml", which would stay inside. "out"
  // is spelled correctly but is a link to the scratch root, so it is caught only when resolved and
  // gets a different message.
  struct Case {
    std::string path, message;
  } bad[] = {
      {"../other.txt", "path '../other.txt' must be relative to the folder and stay inside it"},
      {"/etc/passwd", "path '/etc/passwd' must be relative to the folder and stay inside it"},
      {"./a.yaml", "path './a.yaml' must be relative to the folder and stay inside it"},
      {"out", "path 'out' resolves outside the folder"},
  };
  for (const auto& c : bad) {
    json err = e.error("git.log", json{{"dir", (work / "sync").string()}, {"path", c.path}});
    EXPECT_EQ(err, (json{{"code", "invalid_params"}, {"message", c.message}}));
  }

  // Incoming: what the upstream has that HEAD lacks.
  fs::path other = w.clone("other");
  write_file(other / "sync" / "b.yaml", "b\n");
  w.sh(other, "git add -A && git commit -q -m incoming && git push -q");
  // The commit is already on the remote, but this clone has not fetched it. Incoming compares HEAD
  // with the upstream as last fetched, so the list stays empty until the fetch below.
  EXPECT_EQ(e.ok("git.incoming", dir_params(work)), json::array());
  EXPECT_EQ(e.ok("git.fetch", dir_params(work)), (json{{"ok", true}}));
  json incoming = e.ok("git.incoming", dir_params(work / "sync"));
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0]["subject"], "incoming");
  // Asked from sync, so the path is b.yaml and not sync/b.yaml.
  EXPECT_EQ(incoming[0]["files"], json::array({json{{"status", "A"}, {"path", "b.yaml"}}}));
}

TEST(GitMethods, ShowReadsAFileAtARevision) {
  GitWorld w;
  fs::path work = w.clone("work");
  write_file(work / "sync" / "velkin.yaml", "format: velkin-sync\nversion: 2\n");
  // 3000000 bytes is above the 2097152 that git.show allows, which is 2 * 1024 * 1024.
  write_file(work / "sync" / "big.bin", std::string(3000000, 'x'));
  w.sh(work, "git add -A && git commit -q -m two");
  // rev-parse prints 40 hex digits and a newline; the cut drops the newline.
  std::string first = w.sh(work, "git rev-parse HEAD~1").substr(0, 40);
  Engine& e = w.engine();
  json sync = (work / "sync").string();

  EXPECT_EQ(e.ok("git.show", json{{"dir", sync}, {"rev", "HEAD"}, {"path", "velkin.yaml"}}),
            "format: velkin-sync\nversion: 2\n");
  // Five spellings of the same first commit: the parent of HEAD in two notations, the full hash,
  // its first 7 digits, and those digits with ^0, which means the commit itself. The one-line text
  // tells it apart from HEAD.
  for (const std::string& rev :
       std::vector<std::string>{"HEAD~1", "HEAD^", first, first.substr(0, 7), first.substr(0, 7) + "^0"})
    EXPECT_EQ(e.ok("git.show", json{{"dir", sync}, {"rev", rev}, {"path", "velkin.yaml"}}), "format: velkin-sync\n")
        << rev;

  // Git itself would resolve a branch name here, but git.show does not accept one as a revision.
  EXPECT_EQ(e.error("git.show", json{{"dir", sync}, {"rev", "main"}, {"path", "velkin.yaml"}}),
            (json{{"code", "invalid_params"}, {"message", "invalid revision 'main'"}}));
  EXPECT_EQ(e.error("git.show", json{{"dir", sync}, {"rev", "HEAD"}, {"path", "big.bin"}}),
            (json{{"code", "too_large"}, {"message", "big.bin is larger than 2097152 bytes at HEAD"}}));
  // The message comes from git, so it names the path from the top of the repository although the
  // request gave it relative to sync.
  EXPECT_EQ(e.error("git.show", json{{"dir", sync}, {"rev", "HEAD~1"}, {"path", "never.yaml"}}),
            (json{{"code", "not_found"},
                  {"message", "git cat-file failed: fatal: path 'sync/never.yaml' does not exist in 'HEAD~1'"}}));
}

TEST(GitMethods, CommitChecksThenCommitsTheChosenPaths) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path sync = work / "sync";
  Engine& e = w.engine();
  auto commit = [&](json message, json paths) {
    return json{{"dir", sync.string()}, {"message", message}, {"paths", paths}};
  };

  // The first row breaks two rules, a blank message and a path outside the folder, and shows that
  // the message is checked first. The explicit length 3 keeps the NUL inside "a\0b". In the last
  // row one bad path refuses the whole commit, the good path included.
  struct Case {
    json message, paths;
    std::string code, text;
  } refused[] = {
      {"  \n\t", json::array({"../x"}), "invalid_params", "commit message is empty"},
      {std::string("a\0b", 3), json::array({"a.yaml"}), "invalid_params", "commit message contains a NUL character"},
      {"m", json::array(), "invalid_params", "no paths to commit"},
      {"m", json::array({"a.yaml", "../x"}), "invalid_params",
       "path '../x' must be relative to the folder and stay inside it"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(e.error("git.commit", commit(c.message, c.paths)), (json{{"code", c.code}, {"message", c.text}}))
        << c.text;

  write_file(sync / "a.yaml", "a: 1\n");
  // The line endings are mixed on purpose: the opening marker ends in CRLF and the others in LF,
  // and the file must still be recognised.
  write_file(sync / "b.yaml", "x\r\n<<<<<<< HEAD\r\nmine\n=======\ntheirs\n>>>>>>> other\n");
  // gone.yaml does not exist, yet the answer is about the markers in b.yaml, so that check comes
  // before any complaint about a missing file.
  EXPECT_EQ(e.error("git.commit", commit("m", json::array({"a.yaml", "b.yaml", "gone.yaml"}))),
            (json{{"code", "git_conflict"}, {"message", "Conflict markers left in: b.yaml"}}));
  EXPECT_EQ(w.sh(work, "git status --porcelain"), "?? sync/a.yaml\n?? sync/b.yaml\n");  // nothing staged

  // The message is passed whole, even when it looks like an option.
  json sha = e.ok("git.commit", commit("--amend\n\nbody", json::array({"a.yaml"})));
  EXPECT_EQ(sha, (json{{"sha", w.head(work)}}));
  // Read as an option, --amend would have rewritten the previous commit. Here it is the subject,
  // followed by the body, whose own newline and the one git log adds make the two at the end.
  EXPECT_EQ(w.sh(work, "git log -1 --format=%s%n%b"), "--amend\nbody\n\n");
  // b.yaml stays untracked: a commit takes the chosen paths and nothing else.
  EXPECT_EQ(w.sh(work, "git status --porcelain"), "?? sync/b.yaml\n");

  fs::remove(sync / "b.yaml");
  // a.yaml is already committed as it stands, so choosing it again leaves nothing to record. This
  // has its own code instead of the general git one.
  EXPECT_EQ(e.error("git.commit", commit("again", json::array({"a.yaml"}))),
            (json{{"code", "nothing_to_commit"}, {"message", "Nothing to commit"}}));
}

TEST(GitMethods, CommitRefusesUnresolvedConflicts) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path other = w.clone("other");
  write_file(other / "sync" / "velkin.yaml", "theirs\n");
  // Both clones start from the same commit and change the same line, and this one pushes first, so
  // the merge below must conflict.
  w.sh(other, "git commit -q -am theirs && git push -q");
  write_file(work / "sync" / "velkin.yaml", "mine\n");
  // The merge ends with an error status, which is expected here; the last argument keeps sh from
  // failing the test over it.
  w.sh(work, "git commit -q -am mine && git fetch -q && git merge -q origin/main", true);
  // This removes the markers from the file while the index still records the conflict. The commit
  // therefore has to be refused on git's own state and not on the file's text.
  write_file(work / "sync" / "velkin.yaml", "resolved without staging\n");
  Engine& e = w.engine();
  json err =
      e.error("git.commit", json{{"dir", (work / "sync").string()}, {"message", "m"}, {"paths", {"velkin.yaml"}}});
  // The message names the file from the top of the repository, while git.status below gives it
  // relative to sync.
  EXPECT_EQ(err, (json{{"code", "git_conflict"}, {"message", "Unresolved conflicts in: sync/velkin.yaml"}}));
  json st = e.ok("git.status", dir_params(work / "sync"));
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(
      st[0],
      (json{{"path", "velkin.yaml"}, {"index", "U"}, {"worktree", "U"}, {"conflicted", true}, {"untracked", false}}));
  // Pulling over the conflict is refused as such.
  EXPECT_EQ(e.error("git.pull", dir_params(work))["code"], "git_conflict");
}

TEST(GitMethods, PullFastForwardsAndPushGoesToTheUpstreamBranch) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path other = w.clone("other");
  Engine& e = w.engine();
  std::string before = w.head(work);

  // Having nothing to pull is a success, with updated false and the same commit at both ends.
  EXPECT_EQ(e.ok("git.pull", dir_params(work)), (json{{"updated", false}, {"from", before}, {"to", before}}));

  write_file(other / "sync" / "b.yaml", "b\n");
  w.sh(other, "git add -A && git commit -q -m b && git push -q");
  // Pulling from a subfolder moves the whole repository. A fast-forward makes no merge commit, so
  // "to" is exactly the commit the other clone pushed.
  EXPECT_EQ(e.ok("git.pull", dir_params(work / "sync")),
            (json{{"updated", true}, {"from", before}, {"to", w.head(other)}}));

  // A local branch whose upstream branch has another name.
  w.sh(work,
       "git checkout -q -b feature && git config branch.feature.remote origin && "
       "git config branch.feature.merge refs/heads/shared");
  write_file(work / "sync" / "c.yaml", "c\n");
  w.sh(work, "git add -A && git commit -q -m c");
  EXPECT_EQ(e.ok("git.push", dir_params(work)), (json{{"ok", true}}));
  // Asked of the bare remote directly: a push under the local name would have created "feature"
  // there and left "shared" missing.
  EXPECT_EQ(w.sh(w / "remote.git", "git rev-parse refs/heads/shared").substr(0, 40), w.head(work));

  // Diverged: pull refuses and merges nothing; push is refused.
  w.sh(work, "git checkout -q main");
  write_file(other / "sync" / "d.yaml", "d\n");
  w.sh(other, "git add -A && git commit -q -m d && git push -q");
  write_file(work / "sync" / "e.yaml", "e\n");
  // Both clones were at commit b; one now adds d and the other e. Each side has a commit the other
  // lacks, so neither can fast-forward.
  w.sh(work, "git add -A && git commit -q -m e && git fetch -q");
  std::string mine = w.head(work);
  json err = e.error("git.pull", dir_params(work));
  EXPECT_EQ(err["code"], "git_diverged");
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // text that follows open.
  EXPECT_EQ(err["message"].get<std::string>().rfind(
                "The branch has diverged from its upstream; fast-forward is not possible. Nothing was merged. ", 0),
            0u);
  EXPECT_EQ(w.head(work), mine);
  // The remote refuses this push because its main has d, which the local branch lacks, and that is
  // reported under the same code.
  EXPECT_EQ(e.error("git.push", dir_params(work))["code"], "git_diverged");

  // Local changes in the way of a fast-forward.
  w.sh(work, "git reset -q --hard origin/main~1");
  write_file(work / "sync" / "d.yaml", "local\n");
  // The reset put the branch at b, directly behind d, so a fast-forward is possible in itself. The
  // untracked d.yaml stands where the incoming one would go, and the pull is refused instead of
  // overwriting it.
  EXPECT_EQ(e.error("git.pull", dir_params(work))["code"], "git_dirty");
}

TEST(GitMethods, BranchesWithoutAUsableUpstream) {
  GitWorld w;
  fs::path work = w.clone("work");
  // A branch started from a local branch gets no upstream by default, although the repository does
  // have a remote.
  w.sh(work, "git checkout -q -b lonely");
  Engine& e = w.engine();
  const json no_upstream{{"code", "no_upstream"},
                         {"message", "The current branch has no upstream. Set one in Git first."}};
  for (const char* m : {"git.fetch", "git.incoming", "git.pull", "git.push"})
    EXPECT_EQ(e.error(m, dir_params(work)), no_upstream) << m;
  w.sh(work, "git checkout -q --detach");
  // A detached HEAD has no branch to look up, and gets the same answer as a branch without an
  // upstream.
  EXPECT_EQ(e.error("git.push", dir_params(work)), no_upstream);

  // A remote name that would read as an option is never put on the command line.
  w.sh(work,
       "git checkout -q main && printf '[remote \"--upload-pack=touch pwned\"]\\n\\turl = %s\\n\\tfetch = "
       "+refs/heads/*:refs/remotes/evil/*\\n"
       "[branch \"main\"]\\n\\tremote = --upload-pack=touch pwned\\n' " +
           quote((w / "remote.git").string()) + " >> .git/config");
  for (const char* m : {"git.fetch", "git.push"}) {
    json err = e.error(m, dir_params(work));
    EXPECT_EQ(err["code"], "git") << m;
    EXPECT_NE(err["message"].get<std::string>().find("remote name '--upload-pack=touch pwned' is not allowed"),
              std::string::npos)
        << err;
  }
  // Git would have run the touch command had it taken the name as an option, leaving this file in
  // the checkout.
  EXPECT_FALSE(fs::exists(work / "pwned"));
}

TEST(GitMethods, InheritedRepositoryVariablesDoNotRedirectGit) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path decoy = w.clone("decoy");
  // These values override the fixture's own environment, which unsets the first two. They point at
  // a second, unchanged clone, so following them would give a status without mine.yaml and the
  // wrong repoRoot.
  Engine& e = w.engine_with({{"GIT_DIR", (decoy / ".git").string()},
                             {"GIT_WORK_TREE", decoy.string()},
                             {"GIT_INDEX_FILE", (decoy / ".git" / "index").string()}});
  write_file(work / "sync" / "mine.yaml", "m\n");
  json st = e.ok("git.status", dir_params(work / "sync"));
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["path"], "mine.yaml");
  EXPECT_EQ(e.ok("git.info", dir_params(work))["repoRoot"], work.string());
}

// A checkout's own configuration runs nothing: neither a file-system
// monitor command nor hooks, in .git/hooks or in a configured folder.
TEST(GitMethods, RepositoryConfigurationRunsNoCommands) {
  GitWorld w;
  fs::path work = w.clone("work");
  fs::path marks = w / "marks";
  fs::create_directories(marks);
  // Each script leaves a file under its own name in marks, so a failure shows which command ran.
  // It exits with 0 so that a hook that did run would not stop the commit or push.
  auto script = [&](const std::string& name) {
    return "#!/bin/sh\ntouch " + quote((marks / name).string()) + "\nexit 0\n";
  };
  write_file(w / "fsmonitor.sh", script("fsmonitor"), true);
  fs::path own_hooks = w / "own-hooks";
  for (const char* hook :
       {"pre-commit", "commit-msg", "post-commit", "reference-transaction", "pre-push", "post-merge"}) {
    // The prefixes keep the two hook folders apart in marks.
    write_file(work / ".git" / "hooks" / hook, script(std::string("git-hooks-") + hook), true);
    write_file(own_hooks / hook, script(std::string("own-hooks-") + hook), true);
  }
  // From here until marks is read, the test's own git commands are limited to git config. A plain
  // git status would start the monitor and leave a mark that the engine did not cause.
  w.sh(work, "git config core.fsmonitor " + quote((w / "fsmonitor.sh").string()));
  Engine& e = w.engine();

  write_file(work / "sync" / "new.yaml", "n: 1\n");
  EXPECT_EQ(e.ok("git.status", dir_params(work)).size(), 1u);
  EXPECT_TRUE(
      e.ok("git.commit", json{{"dir", work.string()}, {"message", "m"}, {"paths", {"sync/new.yaml"}}}).contains("sha"));
  EXPECT_EQ(e.ok("git.push", dir_params(work)), (json{{"ok", true}}));
  // core.hooksPath takes the place of .git/hooks, so the commit and push above cover the hooks in
  // the repository and the calls below cover the configured folder.
  w.sh(work, "git config core.hooksPath " + quote(own_hooks.string()));
  write_file(work / "sync" / "other.yaml", "o: 1\n");
  e.ok("git.commit", json{{"dir", work.string()}, {"message", "m2"}, {"paths", {"sync/other.yaml"}}});
  e.ok("git.pull", dir_params(work));

  // The names are collected so that a failure prints what ran and not just that something did.
  std::vector<std::string> ran;
  for (const auto& entry : fs::directory_iterator(marks)) ran.push_back(entry.path().filename().string());
  EXPECT_TRUE(ran.empty()) << ::testing::PrintToString(ran);
  // The same repository does run them for git itself (the test is sound).
  w.sh(work, "git status --porcelain >/dev/null");
  // Without this, an empty marks folder could also mean that the scripts or the configuration
  // never worked.
  EXPECT_TRUE(fs::exists(marks / "fsmonitor"));
}
