// The engine's output: lines from many threads through a real pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/line_writer.hpp"

namespace velkin {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// "t<thread>:<n>:" then filler, so that some lines outgrow the pipe's buffer.
std::string line_of(int thread, int n) {
  std::string s = "t" + std::to_string(thread) + ":" + std::to_string(n) + ":";
  s.append(static_cast<size_t>(n % 50 == 0 ? 70000 + n : n % 97), static_cast<char>('a' + thread));
  return s;
}

// Writes the line whole or, on odd threads, as head, body and tail (the
// head empty on every third line).
void write_line_of(LineWriter& out, int thread, int n) {
  std::string line = line_of(thread, n);
  if (thread % 2 == 0) return out.write(std::move(line));
  size_t head = n % 3 == 0 ? 0 : line.size() / 3, tail = line.size() - line.size() / 4;
  out.write(line.substr(0, head), line.substr(head, tail - head), line.substr(tail));
}

TEST(LineWriter, LinesFromManyThreadsArriveWholeAndInTheirOrder) {
  // A small cap as well, so that writers are also held back on the way.
  // Half of the threads give their lines in three pieces.
  for (size_t cap : {LineWriter::kMaxQueuedBytes, size_t(4096)}) {
    Pipe p;
    LineWriter out(p.w, cap);
    std::string got;
    std::thread reader([&] { got = read_all(p.r); });
    const int kThreads = 8, kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) write_line_of(out, t, n);
      });
    for (auto& w : writers) w.join();
    out.close();
    close(p.w);
    p.w = -1;
    reader.join();

    std::map<int, int> next;  // per thread, the next line expected
    size_t at = 0, lines = 0;
    while (at < got.size()) {
      size_t nl = got.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << "cut line at " << at;
      std::string line = got.substr(at, nl - at);
      at = nl + 1;
      int t = std::stoi(line.substr(1));
      int n = std::stoi(line.substr(line.find(':') + 1));
      ASSERT_EQ(n, next[t]) << "thread " << t << " out of order (cap " << cap << ")";
      ASSERT_EQ(line, line_of(t, n));
      ++next[t];
      ++lines;
    }
    EXPECT_EQ(lines, size_t(kThreads * kLines)) << "cap " << cap;
  }
}

TEST(LineWriter, CloseWritesWhatIsQueuedAndDropsLaterLines) {
  Pipe p;
  LineWriter out(p.w);
  out.write("first");
  out.write("sec", "o", "nd");
  std::vector<std::string> batch = {"third", "fourth"};
  out.write_lines(batch);
  EXPECT_TRUE(batch.empty());
  out.close();
  out.write("after close");
  out.write("after", " ", "close");
  batch = {"after close too"};
  out.write_lines(batch);
  close(p.w);
  p.w = -1;
  EXPECT_EQ(read_all(p.r), "first\nsecond\nthird\nfourth\n");
}

TEST(LineWriter, AReaderThatWentAwayLeavesWritersFree) {
  signal(SIGPIPE, SIG_IGN);  // as the engine does
  Pipe p;
  close(p.r);
  p.r = -1;
  LineWriter out(p.w, 1024);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) out.write(line_of(t, n));
    });
  for (auto& w : writers) w.join();
  out.close();
}

}  // namespace
}  // namespace velkin
