// Cold start: from exec to the first answer line of the headless engine
// (`app.info` on its standard input, the data folder made by a first run),
// beside `sqlite3 :memory: 'select 1'` from exec to its first output line.
// The two are run in turn, so both see the same load; prints each median and
// the engine's as a ratio to the reference. With --desktop-libraries, a third
// run in each turn starts the engine with the desktop module preloaded, which
// loads the desktop toolkit as a program linked to the desktop host would.
// With --compare PATH, another build of the engine (an earlier one, say) runs
// in each turn too, on a data folder of its own.
//
//   velkin_cold_start_bench [--runs N] [--program PATH] [--compare PATH] [--desktop-libraries]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../piped_child.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Starts `argv` with pipes on its standard input and output, writes `input`,
// and returns the milliseconds from the spawn to the first newline it writes.
double time_to_first_line(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& input) {
  auto start = Clock::now();
  const auto child = velkin::bench::spawn_piped(argv, env);
  if (!input.empty() && write(child.in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("cannot write to " + argv[0]);
  double ms = -1;
  char buf[4096];
  for (;;) {
    ssize_t n = read(child.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (std::find(buf, buf + n, '\n') != buf + n) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  close(child.in);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (ms < 0) throw std::runtime_error(argv[0] + " wrote no line");
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 101;
  std::string program = VELKIN_BINARY;
  std::string compare;
  bool desktop_libraries = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--desktop-libraries") desktop_libraries = true;
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--program" && i + 1 < argc)
      program = argv[++i];
    else if (a == "--compare" && i + 1 < argc)
      compare = argv[++i];
  }
  char tmpl[] = "/tmp/velkin-cold-start-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string data = std::string(tmpl) + "/data";
  const std::vector<std::string> engine{program, "--data-dir", data, "--secret-backend", "memory"};
  const std::vector<std::string> engine_env{"VELKIN_ENGINE_MODE=stdio"};
  const std::vector<std::string> other{compare, "--data-dir", std::string(tmpl) + "/compare", "--secret-backend",
                                       "memory"};
  const std::string request = "{\"id\":1,\"method\":\"app.info\"}\n";
  const std::vector<std::string> reference{"/usr/bin/sqlite3", ":memory:", "select 1"};
  int rc = 0;
  try {
    time_to_first_line(engine, engine_env, request);  // makes the data folder
    if (!compare.empty()) time_to_first_line(other, engine_env, request);
    const auto module = std::filesystem::path(program).parent_path() / "velkin-desktop.so";
    std::vector<std::string> preloaded_env = engine_env;
    preloaded_env.push_back("LD_PRELOAD=" + module.string());
    std::vector<double> engine_ms, reference_ms, preloaded_ms, compare_ms;
    for (int i = 0; i < runs; ++i) {
      engine_ms.push_back(time_to_first_line(engine, engine_env, request));
      reference_ms.push_back(time_to_first_line(reference, {}, ""));
      if (desktop_libraries) preloaded_ms.push_back(time_to_first_line(engine, preloaded_env, request));
      if (!compare.empty()) compare_ms.push_back(time_to_first_line(other, engine_env, request));
    }
    double e = median(engine_ms), r = median(reference_ms);
    std::printf("cold start, exec to first answer (median of %d runs)\n", runs);
    std::printf("  engine app.info                  %8.2f ms\n", e);
    std::printf("  sqlite3 :memory: 'select 1'      %8.2f ms\n", r);
    std::printf("  engine / reference               %8.2fx\n", e / r);
    if (desktop_libraries) {
      double p = median(preloaded_ms);
      std::printf("  engine with the desktop libraries %7.2f ms  (%.2fx the reference)\n", p, p / r);
    }
    if (!compare.empty()) {
      double c = median(compare_ms);
      std::printf("  compared engine app.info         %8.2f ms  (%.2fx the reference; this engine %.2fx it)\n", c,
                  c / r, e / c);
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "cold start bench: %s\n", ex.what());
    rc = 1;
  }
  std::filesystem::remove_all(tmpl);
  return rc;
}
