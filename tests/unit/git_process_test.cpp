// The child-process layer, the login shell's PATH and the runner's allow-list.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/process.hpp"
#include "git/runner.hpp"
#include "base/shell_path.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
namespace fs = std::filesystem;

namespace {

// Runs the script with /bin/sh -c and blocks until its result is in, so $$ inside a script is the
// pid of the direct child.
proc::ProcessOutput sh(const std::string& script, proc::Limits limits = {}) {
  return proc::run_process_blocking(proc::SpawnSpec{"/bin/sh", {"-c", script}, proc::current_environment()}, limits);
}

// Drives the coroutine on a private loop. ctx.run() returns once the task has finished and no work
// is left, so by then either error or result is set; an exception of the task is rethrown to the
// caller.
template <class T>
T run_on_loop(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr ep, T v) {
    error = ep;
    if (!ep) result = std::move(v);
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return *result;
}

// Sets an environment variable for one test and puts it back afterwards.
struct ScopedEnv {
  std::string name;
  // Empty means the variable was unset before, which the destructor must tell apart from one set
  // to an empty text.
  std::optional<std::string> old;
  // The old value is copied before the change, since setenv may invalidate what getenv returned. A
  // value of nullopt unsets the variable.
  ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

void write_script(const fs::path& p, const std::string& body) {
  // The temporary stream closes at the end of this statement; a script still open for writing can
  // fail to start with "text file busy".
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
}

}  // namespace

TEST(ChildProcess, StartsIsolated) {
  // A descriptor the engine forgot to mark close-on-exec stays behind.
  int leaked = ::dup(1);
  ASSERT_GE(leaked, 3);
  ::signal(SIGPIPE, SIG_IGN);
  // Prints one line each for the descriptor, the ids and the ignored signals, read back in that
  // order below. An input that never ends would hang the script at cat. Fields 5 and 6 of stat are
  // the process group and the session.
  auto out = sh("test -e /proc/$$/fd/" + std::to_string(leaked) +
                " && echo open || echo closed; cat; echo \"$$ $(cut -d' ' -f5,6 /proc/$$/stat)\";"
                " grep SigIgn /proc/$$/status");
  ::close(leaked);
  ASSERT_TRUE(out.success()) << out.err;
  std::istringstream lines(out.out);
  std::string fd_state, ids, sigign;
  std::getline(lines, fd_state);
  std::getline(lines, ids);
  std::getline(lines, sigign);
  EXPECT_EQ(fd_state, "closed");
  // Its own session and process group: pid, group and session are the same.
  std::istringstream id(ids);
  std::string pid, pgrp, sid;
  id >> pid >> pgrp >> sid;
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(sid, pid);
  // SIGPIPE is back to its default although the engine ignores it; standard
  // input was empty (cat ended at once).
  ASSERT_EQ(sigign.rfind("SigIgn:\t", 0), 0u) << sigign;
  // Skips the 8 characters of "SigIgn:" and the tab. The rest is a hexadecimal mask in which
  // signal n is bit n - 1, so SIGPIPE, 13, is 0x1000.
  unsigned long long ignored = std::stoull(sigign.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << sigign;
  // Bits 0 to 30 are signals 1 to 31; the real-time signals above them are not checked.
  EXPECT_EQ(ignored & ((1ull << 31) - 1), 0u) << sigign;
}

TEST(ChildProcess, StatusCapsAndDraining) {
  auto failed = sh("echo out; echo err >&2; exit 3");
  EXPECT_TRUE(failed.exited);
  EXPECT_EQ(failed.exit_status, 3);
  EXPECT_FALSE(failed.success());
  EXPECT_EQ(failed.out, "out\n");
  EXPECT_EQ(failed.err, "err\n");

  proc::Limits small;
  small.stdout_cap = 10;
  small.stderr_cap = 4;
  // Far more than a pipe holds: the child must still run to its end.
  auto capped = sh("head -c 1000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; exit 0", small);
  // A cap limits what is kept, not what is read, and going over it does not turn success into
  // failure.
  EXPECT_TRUE(capped.success());
  EXPECT_EQ(capped.out, std::string(10, 'a'));
  EXPECT_TRUE(capped.out_exceeded);
  EXPECT_EQ(capped.err, "bbbb");
  EXPECT_TRUE(capped.err_exceeded);

  auto exact = sh("printf 0123456789", small);
  EXPECT_EQ(exact.out, "0123456789");
  // Ten bytes fill the cap of 10 without exceeding it.
  EXPECT_FALSE(exact.out_exceeded);

  auto signalled = sh("kill -TERM $$");
  EXPECT_FALSE(signalled.exited);
  EXPECT_EQ(signalled.term_signal, SIGTERM);
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
  velkin::test::TempDir tmp;
  proc::Limits quick;
  quick.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  // The sleep is a grandchild, found again through the pid file; wait keeps the shell alive until
  // the 300 ms run out. The sleep also inherits the output pipes, so killing the shell alone would
  // leave them open for up to 30 seconds.
  auto out = sh("sleep 30 & echo $! > " + (tmp / "pid").string() + "; wait", quick);
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.success());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::ifstream pidf(tmp / "pid");
  int pid = 0;
  pidf >> pid;
  ASSERT_GT(pid, 0);
  std::string stat;
  for (int i = 0; i < 100; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::getline(in, stat);
    // The state letter stands two characters after the last ")", as in "123 (sleep) Z"; the search
    // runs from the end because a command name may contain ")" itself. Z is a process that is dead
    // but not yet reaped.
    if (stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;
}

TEST(ChildProcess, WorksWhenTheStandardDescriptorsAreClosed) {
  // New descriptors take the lowest free numbers, so with 0 and 1 closed the pipes can land on the
  // very numbers the child needs for its own streams.
  int saved_in = ::dup(0), saved_out = ::dup(1);
  ::close(0);
  ::close(1);
  auto out = sh("echo hi; echo err >&2");
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  // Checked only after descriptor 1 is back, because gtest prints failures to standard output.
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "hi\n");
  EXPECT_EQ(out.err, "err\n");
}

TEST(ChildProcess, StartFailureIsAnIoError) {
  try {
    proc::run_process_blocking(proc::SpawnSpec{"/nonexistent/program", {}, {}}, {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "io");
    EXPECT_EQ(e.message, "No such file or directory (os error 2)");
  }
}

TEST(ChildProcess, ManyRunsAtOnceOnAThreadedLoop) {
  boost::asio::io_context ctx;
  // Atomic, since the completion handlers can run on any of the four threads.
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    boost::asio::co_spawn(ctx,
                          proc::run_process(proc::SpawnSpec{"/bin/sh", {"-c", "echo " + std::to_string(i)}, {}}, {}),
                          [&, i](std::exception_ptr ep, proc::ProcessOutput out) {
                            if (!ep && out.success() && out.out == std::to_string(i) + "\n") ++ok;
                          });
  std::vector<std::thread> threads;
  // All 16 tasks are queued before the first thread starts, so no run() returns early for lack of
  // work.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
}

TEST(LoginShellPath, AnswerAndFallbacks) {
  velkin::test::TempDir tmp;
  ScopedEnv path("PATH", std::string("/own/bin:/usr/bin:/bin"));
  // The first script exits with 9 unless it gets exactly the expected arguments, which would show
  // up as the fallback PATH. Its answer keeps the trailing line feed.
  struct Case {
    std::string body;
    std::optional<std::string> expected;
  } cases[] = {
      {"[ \"$1 $2\" = '-lc printf %s \"$PATH\"' ] || exit 9\nprintf '/from/shell:/x\\n'", "/from/shell:/x\n"},
      {"exit 0", "/own/bin:/usr/bin:/bin"},                   // printed nothing
      {"printf /partial; exit 1", "/own/bin:/usr/bin:/bin"},  // failed
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path shell = tmp / ("shell" + std::to_string(n++));
    write_script(shell, c.body);
    ScopedEnv s("SHELL", shell.string());
    EXPECT_EQ(login_shell_path(), c.expected) << c.body;
    EXPECT_EQ(run_on_loop(login_shell_path_async()), c.expected) << c.body;
  }
  {
    ScopedEnv s("SHELL", (tmp / "missing-shell").string());
    // A shell that cannot be started gives no answer at all, unlike one that runs and fails, which
    // gives the engine's own PATH.
    EXPECT_EQ(login_shell_path(), std::nullopt);
  }
  {
    ScopedEnv s("SHELL", std::nullopt);  // falls back to /bin/sh
    auto p = login_shell_path();
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->empty());
  }
}

TEST(GitRunnerAllowList, OtherSubcommandsStartNothing) {
  for (std::string sub : {"gc", "config", "Status", "clone", "", "-c"}) {
    try {
      std::vector<std::string> args;
      // The empty name stands for a call with no arguments; its message then has two blanks after
      // "git".
      if (!sub.empty()) args = {sub, "x"};
      run_on_loop(git::run_git("/", std::move(args), 15));
      ADD_FAILURE() << sub;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "git");
      EXPECT_EQ(e.message, "git " + sub + " is not allowed");
    }
  }
}
