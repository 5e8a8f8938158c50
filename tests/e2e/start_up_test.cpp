// What the engine does before its first answer: app.info is answered by the
// reading thread alone; the workers start with the first request handed to
// them, the store's checkpoints with its first large commit, and every answer
// still comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/engine_process.hpp"

using namespace velkin::test;

namespace {

size_t thread_count(int pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++n;
  return n;
}

}  // namespace

TEST(StartUp, WorkersStartWithTheFirstHandedOffRequest) {
  TempDir dir;
  Engine e(dir / "data");
  json info = e.ok("app.info");
  EXPECT_EQ(info["secretBackend"], "memory");
  const size_t before = thread_count(e.pid());
  EXPECT_EQ(before, 1u) << "threads were started before the first answer";

  // One worker per processor starts now; had any run before, fewer would
  // have been added.
  EXPECT_TRUE(e.ok("projects.list").is_array());
  const size_t workers = std::max(1u, std::thread::hardware_concurrency());
  // (The first worker starts the others while requests are answered.)
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count(e.pid()) < before + workers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(thread_count(e.pid()), before + workers) << "workers were running before the first handed-off request";
  e.ok("app.info");
  EXPECT_EQ(e.finish(), 0);
}

TEST(StartUp, InputThatEndsAtOnceExitsCleanly) {
  // No request at all: nothing was started, and nothing is waited for.
  TempDir dir;
  Engine e(dir / "data");
  EXPECT_EQ(e.finish(), 0);
  EXPECT_EQ(e.stderr_text(), "");
}

TEST(StartUp, RequestsReadFromAFileAreAllAnswered) {
  // A regular file cannot be watched for readiness: it is read as it comes.
  TempDir dir;
  const auto in = dir / "requests.jsonl";
  const auto out = dir / "answers.jsonl";
  {
    std::ofstream f(in);
    f << R"({"id":1,"method":"app.info"})"
      << "\n"
      << R"({"id":2,"method":"projects.list"})"
      << "\n"
      << "not json\n"
      << R"({"id":3,"method":"app.info"})";  // no final newline
  }
  const std::string command = "VELKIN_ENGINE_MODE=stdio '" + std::string(VELKIN_BINARY) + "' --data-dir '" +
                              (dir / "data").string() + "' < '" + in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(out);
  std::set<std::string> ids;
  for (std::string line; std::getline(f, line);) ids.insert(json::parse(line)["id"].dump());
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3", "null"}));
}
