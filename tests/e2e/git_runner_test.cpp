// Finding git and running it: the login shell's PATH, the version probe,
// the fixed environment, output caps, time limits and redaction, observed
// through a wrapper script around the real git.
#include <algorithm>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "e2e/git_fixture.hpp"

using namespace gitfix;

namespace {

const char kWrapper[] = R"SH(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null)
if [ "$1" = "--version" ]; then
  echo probe >> "$dir/probes"
  [ "$mode" = fail-probe ] && exit 1
  echo "git version 9.9.9 (wrapper)"
  exit 0
fi
case "$mode:$8" in
  hang:status) sleep 40 & echo $! > "$dir/child"; wait; exit 0 ;;
  flood:log) head -c 20000000 /dev/zero; exit 0 ;;
  noisy:status) head -c 100000 /dev/zero | tr '\0' e >&2; exit 0 ;;
  auth:fetch) echo "fatal: Authentication failed for 'https://alice:s3cret@example.com/team/repo.git/'" >&2; exit 128 ;;
  env:status|env:add) echo "LC_ALL=$LC_ALL PROMPT=$GIT_TERMINAL_PROMPT LOCKS=${GIT_OPTIONAL_LOCKS-unset}" >&2; exit 1 ;;
esac
exec /usr/bin/git "$@"
)SH";

struct Wrapped {
  GitWorld w;
  fs::path wrap = w / "wrap";
  Wrapped() { write_file(wrap / "git", kWrapper, true); }
  void mode(const std::string& m) { write_file(wrap / "mode", m); }
  size_t probes() {
    std::string s = read_file(wrap / "probes");
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
};

json dir_params(const fs::path& p) { return json{{"dir", p.string()}}; }

}  // namespace

TEST(GitRunner, LoginShellGitComesBeforeUsrBinAndIsProbedOnce) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  t.w.set_shell_path("/usr/bin:" + t.wrap.string() + ":" + t.wrap.string() + "/");
  Engine& e = t.w.engine();
  // Calls that arrive together share the one discovery.
  for (int id = 1; id <= 6; ++id) e.send(id, id % 2 ? "git.info" : "git.status", dir_params(work));
  for (int id = 1; id <= 6; ++id) {
    json a = e.answer(id);
    ASSERT_TRUE(a.contains("ok")) << a;
    if (id % 2) EXPECT_EQ(a["ok"]["version"], "9.9.9 (wrapper)");
  }
  EXPECT_EQ(t.probes(), 1u);
  EXPECT_EQ(e.ok("git.status", dir_params(work)), json::array());
  EXPECT_EQ(e.ok("git.info", dir_params(work))["version"], "9.9.9 (wrapper)");
  EXPECT_EQ(t.probes(), 1u);
}

// A discovery that finds nothing (here: no descriptor to spare for the probe)
// is not kept; the next call looks again.
TEST(GitRunner, FailedDiscoveryIsNotKept) {
#ifdef VELKIN_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  Wrapped t;
  fs::path work = t.w.clone("work");
  Engine& e = t.w.engine();
  e.ok("app.info");
  rlimit before{};
  ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(
      std::distance(fs::directory_iterator("/proc/" + std::to_string(e.pid()) + "/fd"), fs::directory_iterator()));
  ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NOFILE, &none, nullptr), 0);
  EXPECT_EQ(e.ok("git.info", dir_params(work))["available"], false);
  ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_EQ(e.ok("git.info", dir_params(work))["available"], true);
  EXPECT_EQ(e.ok("git.status", dir_params(work)), json::array());
}

TEST(GitRunner, FailedProbePassesToTheNextCandidate) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  t.mode("fail-probe");
  t.w.set_shell_path(t.wrap.string() + ":" + t.wrap.string());
  Engine& e = t.w.engine();
  EXPECT_EQ(e.ok("git.info", dir_params(work))["version"], "2.39.5");
  EXPECT_EQ(e.ok("git.info", dir_params(work))["version"], "2.39.5");
  EXPECT_EQ(t.probes(), 1u);  // the same folder twice is one candidate
}

TEST(GitRunner, EmptyAndRelativePathEntriesAreNeverSearched) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  fs::path relative = fs::relative(t.wrap, fs::current_path());
  ASSERT_FALSE(relative.is_absolute());
  t.w.set_shell_path(relative.string() + "::.");
  Engine& e = t.w.engine();
  EXPECT_EQ(e.ok("git.info", dir_params(work))["version"], "2.39.5");
  EXPECT_EQ(t.probes(), 0u);
}

TEST(GitRunner, FixedEnvironmentForReadingAndWritingRuns) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  t.w.set_shell_path(t.wrap.string());
  Engine& e =
      t.w.engine_with({{"LC_ALL", "de_DE.UTF-8"}, {"GIT_TERMINAL_PROMPT", "1"}, {"GIT_OPTIONAL_LOCKS", std::nullopt}});
  t.mode("env");
  EXPECT_EQ(e.error("git.status", dir_params(work)),
            (json{{"code", "git"}, {"message", "git status failed: LC_ALL=C PROMPT=0 LOCKS=0"}}));
  write_file(work / "sync" / "x.yaml", "x\n");
  EXPECT_EQ(e.error("git.commit", json{{"dir", work.string()}, {"message", "m"}, {"paths", {"sync/x.yaml"}}}),
            (json{{"code", "git"}, {"message", "git add failed: LC_ALL=C PROMPT=0 LOCKS=unset"}}));
}

TEST(GitRunner, OutputCapsAndCredentialRedaction) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  t.w.set_shell_path(t.wrap.string());
  Engine& e = t.w.engine();

  t.mode("flood");
  EXPECT_EQ(e.error("git.log", dir_params(work)),
            (json{{"code", "too_large"}, {"message", "git log output exceeds 16777216 bytes"}}));

  t.mode("noisy");  // a long standard error is cut, not an error
  EXPECT_EQ(e.ok("git.status", dir_params(work)), json::array());

  t.mode("auth");
  EXPECT_EQ(e.error("git.fetch", dir_params(work)),
            (json{{"code", "git_auth"},
                  {"message",
                   "Git authentication failed. Velkin never prompts for credentials; check your SSH key or credential "
                   "helper. fatal: Authentication failed for 'https://***@example.com/team/repo.git/'"}}));
}

// The one slow test: the quick limit is fixed at 15 seconds.
TEST(GitRunner, HangingRunIsKilledWithItsProcessGroupAtTheLimit) {
  Wrapped t;
  fs::path work = t.w.clone("work");
  t.w.set_shell_path(t.wrap.string());
  Engine& e = t.w.engine();
  e.ok("git.info", dir_params(work));
  t.mode("hang");
  auto start = std::chrono::steady_clock::now();
  e.send(1, "git.status", dir_params(work));
  json answer = e.answer(1, std::chrono::seconds(40));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer["error"], (json{{"code", "git_timeout"}, {"message", "git status did not finish within 15s"}}));
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(25));
  // The wrapper's own child went with it.
  int child = std::stoi(read_file(t.wrap / "child"));
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    // Killed and waiting to be reaped by whoever inherited it counts as gone.
    std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
    size_t paren = stat.rfind(')');
    gone = stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  // The engine goes on answering.
  t.mode("");
  EXPECT_EQ(e.ok("git.status", dir_params(work)), json::array());
}
