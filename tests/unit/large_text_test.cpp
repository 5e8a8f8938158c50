#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/large_text.hpp"

namespace velkin {
namespace {

// The VmFlags line of the mapping of this process that holds `address`.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') > line.find('-')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(LargeText, KeepsTheTextAndMakesRoom) {
  for (size_t capacity : {size_t(100), kLargeText - 1, kLargeText, size_t(9) << 20}) {
    std::string text = "{\"kept\":\"caf\xc3\xa9\"";
    text.append(1000, 'x');
    const std::string before = text;
    reserve_large(text, capacity);
    EXPECT_EQ(text, before) << capacity;
    EXPECT_GE(text.capacity(), capacity) << capacity;
    // A smaller wish changes nothing.
    const char* data = text.data();
    reserve_large(text, 10);
    EXPECT_EQ(text.data(), data) << capacity;
  }
}

TEST(LargeText, AsksForLargePagesOverALongBuffer) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this system has no large pages";
  std::string text = "start";
  reserve_large(text, size_t(9) << 20);
  // Somewhere in the middle of the buffer lies a whole 2 MiB page.
  const char* middle = text.data() + (size_t(9) << 19);
  EXPECT_NE(mapping_flags(middle).find(" hg"), std::string::npos) << mapping_flags(middle);
  EXPECT_EQ(text, "start");
}

// The room of a long text given back is taken by the next long text, whose
// bytes stay as they were; only a few such rooms of bounded size are kept,
// and letting go of them empties the store of kept rooms.
TEST(LargeText, TheRoomOfALongTextGivenBackServesTheNext) {
  let_go_large_texts();
  const size_t long_room = size_t(3) << 20;
  std::string done;
  reserve_large(done, long_room);
  done.append(long_room, 'a');
  const char* room = done.data();
  give_back_large(done);
  std::string next = "{\"head\":";
  reserve_large(next, long_room);
  EXPECT_EQ(next.data(), room);
  EXPECT_EQ(next, "{\"head\":");

  // Too much room to keep, and short texts: given back as they were.
  std::string huge = "huge";
  reserve_large(huge, kLongestKeptText + 1);
  std::string short_text = "short";
  for (std::string* text : {&huge, &short_text}) {
    const std::string before = *text;
    give_back_large(*text);
    EXPECT_EQ(*text, before);
  }

  // Up to kKeptTexts are kept; once let go, as many are kept again.
  auto give_back_rooms = [&](size_t count) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      std::string text = "text";
      text.reserve(long_room);
      give_back_large(text);
      if (text.capacity() < kLargeText) ++kept;
    }
    return kept;
  };
  EXPECT_EQ(give_back_rooms(kKeptTexts + 1), kKeptTexts);
  EXPECT_EQ(give_back_rooms(1), 0u);
  let_go_large_texts();
  EXPECT_EQ(give_back_rooms(kKeptTexts), kKeptTexts);
  let_go_large_texts();
}

}  // namespace
}  // namespace velkin
