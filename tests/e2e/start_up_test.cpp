// What the engine does before its first answer: app.info is answered by the
// reading thread alone; the workers start with the first request handed to
// them, and every answer still comes.
#include <gtest/gtest.h>

#include <filesystem>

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
  EXPECT_EQ(thread_count(e.pid()), 1u) << "threads started before any request needed them";

  EXPECT_TRUE(e.ok("projects.list").is_array());
  EXPECT_GT(thread_count(e.pid()), 1u);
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
