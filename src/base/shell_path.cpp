/*
 * Asks the user's shell for its PATH by running it as a child process. The blocking and the
 * coroutine entry points share one command, one set of limits and one reading of the outcome, so
 * they differ only in how they wait. The list splitter stands apart and works on text alone.
 */
#include "base/shell_path.hpp"

#include <cstdlib>

#include "base/app_error.hpp"
#include "base/utf8.hpp"
#include "base/process.hpp"

namespace velkin {

namespace {

// A login shell that never exits must not hold its caller forever.
constexpr std::chrono::seconds kShellLimit{10};
constexpr size_t kShellOutputCap = 1024 * 1024;

proc::SpawnSpec shell_spec() {
  const char* shell = std::getenv("SHELL");
  std::string program = (shell && is_valid_utf8(shell)) ? shell : "/bin/sh";
  // The shell expands $PATH itself, after its login files have run; printf %s adds no newline that
  // would stick to the last entry.
  return proc::SpawnSpec{program, {"-lc", "printf %s \"$PATH\""}, proc::current_environment()};
}

proc::Limits shell_limits() {
  proc::Limits l;
  l.timeout = kShellLimit;
  l.stdout_cap = kShellOutputCap;
  l.stderr_cap = 64 * 1024;
  return l;
}

std::optional<std::string> own_path() {
  const char* p = std::getenv("PATH");
  if (!p) return std::nullopt;
  return std::string(p);
}

std::optional<std::string> interpret(const proc::ProcessOutput& out) {
  if (out.wait_error) return std::nullopt;
  // Output over the cap is refused even on success, and the process's own PATH is answered
  // instead.
  if (out.success() && !out.out.empty() && !out.out_exceeded) return lossy_utf8(out.out);
  return own_path();
}

}  // namespace

std::optional<std::string> login_shell_path() {
  try {
    return interpret(proc::run_process_blocking(shell_spec(), shell_limits()));
  } catch (const AppError&) {
    return std::nullopt;  // the shell cannot be started
  }
}

boost::asio::awaitable<std::optional<std::string>> login_shell_path_async() {
  proc::SpawnSpec spec = shell_spec();
  proc::Limits limits = shell_limits();
  std::optional<proc::ProcessOutput> out;
  try {
    out = co_await proc::run_process(std::move(spec), limits);
  } catch (const AppError&) {
    co_return std::nullopt;
  }
  // out holds a value here, since a failed start has already returned and other exceptions leave
  // the coroutine.
  co_return interpret(*out);
}

std::vector<std::string> split_colon_list(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      // The last piece has no colon after it: "a::b" gives "a", "" and "b", and "a:" gives "a" and
      // "".
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

}  // namespace velkin
