#pragma once
// Child processes on the async runtime.
//
// Every child starts in a session and process group of its own, reads its
// standard input from /dev/null, inherits no descriptor beyond 0, 1 and 2 and
// starts with default signal dispositions (SIGPIPE included) and an empty
// signal mask. Standard output and standard error are read concurrently with
// the wait for the exit status, each into a capped buffer: what goes beyond a
// cap is read and dropped, so the child never stalls on a full pipe. When the
// time limit passes, the whole process group is killed and the child reaped.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velkin::proc {

struct SpawnSpec {
  std::string program;            // path of the executable; no PATH search
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
  std::vector<std::string> env;   // the child's whole environment, "NAME=value"
};

struct Limits {
  std::chrono::milliseconds timeout{15000};
  size_t stdout_cap = 16 * 1024 * 1024;
  size_t stderr_cap = 64 * 1024;
};

struct ProcessOutput {
  std::string out;  // at most stdout_cap bytes
  std::string err;  // at most stderr_cap bytes
  bool out_exceeded = false;
  bool err_exceeded = false;
  bool timed_out = false;  // the limit passed; the group was killed
  bool exited = false;     // ended by exit (not by a signal)
  int exit_status = -1;
  int term_signal = 0;
  std::error_code out_error;   // reading standard output failed
  std::error_code err_error;   // reading standard error failed
  std::error_code wait_error;  // waiting for the exit status failed
  bool success() const { return !timed_out && exited && exit_status == 0; }
};

// Starts the program and awaits its end. Throws AppError "io" when it cannot
// be started.
boost::asio::awaitable<ProcessOutput> run_process(SpawnSpec spec, Limits limits);

// The same on a private event loop in the calling thread, for callers outside
// the runtime (host commands). Throws AppError "io" when it cannot be started.
ProcessOutput run_process_blocking(SpawnSpec spec, Limits limits);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Sets (or, with nullopt, removes) a variable in an environment list.
void set_env(std::vector<std::string>& env, std::string_view name, std::optional<std::string_view> value);

}  // namespace velkin::proc
