#include "git/runner.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"
#include "base/process.hpp"
#include "base/shell_path.hpp"

namespace velkin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const char* const kFixedFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"};

const char* const kAllowed[] = {"log",      "add",       "show",         "pull",        "push",
                                "diff",     "fetch",     "status",       "commit",      "rev-list",
                                "cat-file", "rev-parse", "for-each-ref", "symbolic-ref"};
const char* const kReadOnly[] = {"log",      "show",      "diff",         "status",      "rev-list",
                                 "cat-file", "rev-parse", "for-each-ref", "symbolic-ref"};

// Variables that would point git at another repository than the folder asked for.
const char* const kRedirecting[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"};

template <class List>
bool listed(const List& list, const std::string& s) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return s == x; });
}

// The process-wide discovery cell.
struct Discovery {
  std::mutex m;
  bool done = false;
  bool running = false;
  std::optional<GitExecutable> value;
  std::vector<std::function<void()>> waiters;
};
Discovery& discovery() {
  static Discovery d;
  return d;
}

asio::awaitable<std::optional<GitExecutable>> discover() {
  auto shell_path = co_await login_shell_path_async();
  for (const auto& candidate : order_candidates(candidate_folders(shell_path))) {
    proc::Limits limits;
    limits.timeout = std::chrono::seconds(kQuickLimit);
    limits.stdout_cap = 64 * 1024;
    limits.stderr_cap = 64 * 1024;
    proc::SpawnSpec spec;
    spec.program = candidate;
    spec.args.push_back("--version");
    spec.env = proc::current_environment();
    std::optional<proc::ProcessOutput> out;
    try {
      out = co_await proc::run_process(std::move(spec), limits);
    } catch (const AppError&) {
      continue;  // cannot be started
    }
    if (out->success()) co_return GitExecutable{candidate, version_text(out->out)};
  }
  co_return std::nullopt;
}

// Waits until the running discovery has stored its answer (or given up).
asio::awaitable<void> wait_for_discovery(std::unique_lock<std::mutex>& lock) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&lock, ex](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        discovery().waiters.push_back([h, ex] { asio::post(ex, [h]() mutable { (*h)(); }); });
        lock.unlock();
      },
      asio::use_awaitable);
}

void wake_waiters(const std::vector<std::function<void()>>& waiters) {
  for (auto& w : waiters) w();
}

}  // namespace

std::vector<std::string> candidate_folders(const std::optional<std::string>& shell_path) {
  std::vector<std::string> folders;
  if (shell_path)
    for (auto& entry : split_colon_list(*shell_path))
      // An empty or relative entry names the working directory or a folder
      // under it, which may be an untrusted checkout: never run git from there.
      if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
  for (const char* f : kFixedFolders) folders.emplace_back(f);
  return folders;
}

std::vector<std::string> order_candidates(const std::vector<std::string>& folders) {
  std::vector<fs::path> kept;
  for (const auto& folder : folders) {
    fs::path candidate = fs::path(folder) / "git";
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(candidate, ec))) continue;
    if (std::find(kept.begin(), kept.end(), candidate) != kept.end()) continue;
    kept.push_back(candidate);
  }
  std::stable_partition(kept.begin(), kept.end(), [](const fs::path& p) { return p != fs::path("/usr/bin/git"); });
  std::vector<std::string> out;
  for (auto& p : kept) out.push_back(p.string());
  return out;
}

std::string version_text(std::string_view output) {
  std::string v = trim(lossy_utf8(output));
  static const std::string prefix = "git version ";
  while (v.compare(0, prefix.size(), prefix) == 0) v.erase(0, prefix.size());
  return v;
}

asio::awaitable<std::optional<GitExecutable>> find_git() {
  auto& d = discovery();
  while (true) {
    std::unique_lock lock(d.m);
    if (d.done) co_return d.value;
    if (d.running) {
      co_await wait_for_discovery(lock);  // releases the lock
      continue;
    }
    d.running = true;
    lock.unlock();
    std::optional<GitExecutable> found;
    try {
      found = co_await discover();
    } catch (...) {
      // Abandoned half-way: store nothing; the next caller starts afresh.
      lock.lock();
      d.running = false;
      auto waiters = std::move(d.waiters);
      d.waiters.clear();
      lock.unlock();
      wake_waiters(waiters);
      throw;
    }
    lock.lock();
    // Only a git that was found is kept for the rest of the run; "not found"
    // may come from a passing shortage (no free descriptors, a busy system),
    // so the next caller looks again.
    d.value = found;
    d.done = found.has_value();
    d.running = false;
    auto waiters = std::move(d.waiters);
    d.waiters.clear();
    lock.unlock();
    wake_waiters(waiters);
    co_return found;
  }
}

asio::awaitable<GitOutput> run_git(std::string dir, std::vector<std::string> args, int timeout_seconds) {
  std::string sub = args.empty() ? std::string() : args[0];
  if (!listed(kAllowed, sub)) throw AppError("git", "git " + sub + " is not allowed");
  auto git = co_await find_git();
  if (!git) throw AppError("git_missing", "git is not installed or not on PATH");

  proc::SpawnSpec spec;
  spec.program = git->path;
  // A checkout's own configuration must not run commands of its choosing: no
  // file-system monitor, and no hooks (commit, merge, push and reference
  // updates would run them).
  spec.args = argv("-C", dir, "--literal-pathspecs", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null");
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = proc::current_environment();
  for (const char* name : kRedirecting) proc::set_env(spec.env, name, std::nullopt);
  proc::set_env(spec.env, "GIT_TERMINAL_PROMPT", "0");
  proc::set_env(spec.env, "LC_ALL", "C");
  if (listed(kReadOnly, sub)) proc::set_env(spec.env, "GIT_OPTIONAL_LOCKS", "0");

  proc::Limits limits;
  limits.timeout = std::chrono::seconds(timeout_seconds);
  limits.stdout_cap = kStdoutCap;
  limits.stderr_cap = kStderrCap;
  proc::ProcessOutput out = co_await proc::run_process(std::move(spec), limits);

  if (out.out_error) throw app_error_from_io(out.out_error);
  if (out.err_error) throw app_error_from_io(out.err_error);
  if (out.wait_error) throw app_error_from_io(out.wait_error);
  if (out.timed_out)
    throw AppError("git_timeout", "git " + sub + " did not finish within " + std::to_string(timeout_seconds) + "s");
  if (out.out_exceeded)
    throw AppError("too_large", "git " + sub + " output exceeds " + std::to_string(kStdoutCap) + " bytes");
  co_return GitOutput{std::move(out.out), lossy_utf8(out.err), out.success()};
}

}  // namespace velkin::git
