// Trivial requests through the engine's pipes beside the same lines echoed by
// `cat` through the same kind of pipes, with the same number in flight.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batches.hpp"
#include "piped_child.hpp"

namespace velkin::bench {

namespace {

// `cat` with a pipe on each side, read as the engine harness reads.
class CatEcho {
 public:
  CatEcho() {
    const auto child = spawn_piped({"cat"});
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    // Reads on this side do not block, so read_line does its waiting in poll and can keep to its
    // deadline.
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~CatEcho() {
    // Closing the input gives `cat` its end of file, and closing the output keeps it from staying
    // blocked on a full pipe. Both must come before waitpid, which otherwise could wait forever.
    close(in_);
    close(out_);
    int st;
    waitpid(pid_, &st, 0);
  }
  void send_line(const std::string& line) {
    std::string text = line + "\n";
    // A pipe may take only part of the text, so each write continues from the offset reached.
    for (size_t off = 0; off < text.size();) {
      ssize_t n = write(in_, text.data() + off, text.size() - off);
      if (n <= 0) throw std::runtime_error("cat's input closed");
      off += static_cast<size_t>(n);
    }
  }
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before the clock is checked, so a line that has already arrived is
      // returned even past the deadline. One read may bring several lines; those after the first
      // stay in buf_ for later calls.
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      // Zero bytes mean `cat` has closed its side. A negative result goes round again until the
      // deadline.
      if (n == 0) return std::nullopt;
      if (n > 0) buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// Keeps `concurrency` lines in flight until every line has come back.
template <class Pipe>
double line_rate(Pipe& p, const std::vector<std::string>& lines, size_t concurrency) {
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0, got = 0;
  while (sent < std::min(concurrency, lines.size())) p.send_line(lines[sent++]);
  while (got < lines.size()) {
    auto line = p.read_line(std::chrono::seconds(120));
    if (!line) break;
    // Events share the stream with answers. Counting one would send a further line too early and
    // put more than `concurrency` in flight.
    if (line->rfind("{\"event\"", 0) == 0) continue;
    ++got;
    if (sent < lines.size()) p.send_line(lines[sent++]);
  }
  return got / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void app_info_comparison(Engine& e) {
  const size_t count = 100000;
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i)
    lines.push_back(json{{"id", i}, {"method", "app.info"}, {"params", nullptr}}.dump());
  // The lines are built before any clock starts, and one `cat` serves both passes. With c = 1 each
  // line waits for the one before it; with c = 64 the waiting overlaps.
  CatEcho cat;
  for (size_t c : {size_t(1), size_t(64)}) {
    double engine = line_rate(e, lines, c);
    double echo = line_rate(cat, lines, c);
    std::printf("%-34s %8zu req %10.0f req/s  cat echo %10.0f lines/s  ratio %.2f\n",
                ("app.info c=" + std::to_string(c)).c_str(), count, engine, echo, engine / echo);
    std::fflush(stdout);
  }
}

}  // namespace

void add_stdio_batches(std::vector<Batch>& b) {
  b.push_back({"app.info (pipelined)",
               [](size_t) {
                 return std::pair<std::string, json>{"app.info", nullptr};
               },
               100000, app_info_comparison});
}

}  // namespace velkin::bench
