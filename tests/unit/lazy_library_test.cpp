// LazyLibrary: opening a shared library on first use.
#include "base/lazy_library.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <zlib.h>

#include "base/app_error.hpp"

using velkin::AppError;
using velkin::LazyLibrary;

// Walks one object from unopened to settled: error() stays empty until resolve() runs, and then
// either a table of addresses or null with a text in error() comes back. The third case finds its
// first symbol and misses the second, which must still give null.
TEST(LazyLibrary, ResolvesOrExplainsWhyNot) {
  struct Case {
    const char* soname;
    std::initializer_list<const char*> symbols;
    const char* error;  // nullptr: resolves
  };
  const Case cases[] = {
      {"libz.so.1", {"zlibVersion", "crc32"}, nullptr},
      {"libvelkin-no-such-library.so.7", {"zlibVersion"}, "zlib cannot be loaded: libvelkin-no-such-library.so.7"},
      {"libz.so.1",
       {"zlibVersion", "velkin_no_such_symbol"},
       "zlib cannot be loaded: libz.so.1 has no symbol velkin_no_such_symbol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    LazyLibrary lib("zlib", c.soname, c.symbols);
    EXPECT_EQ(lib.error(), "");  // nothing is opened before the first use
    void* const* at = lib.resolve();
    if (!c.error) {
      ASSERT_NE(at, nullptr) << lib.error();
      // The addresses are the library's own, in the order asked for.
      using Version = const char* (*)();
      // Slot 0 belongs to zlibVersion because that name was listed first; its result is compared
      // with the zlib linked into the test.
      EXPECT_STREQ(reinterpret_cast<Version>(at[0])(), zlibVersion());
      using Crc = uLong (*)(uLong, const Bytef*, uInt);
      // Slot 1 is crc32, and the CRC-32 of "abc" from a start value of 0 is 0x352441c2.
      EXPECT_EQ(reinterpret_cast<Crc>(at[1])(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441c2u);
      EXPECT_EQ(lib.require(), at);
      continue;
    }
    EXPECT_EQ(at, nullptr);
    // Only the beginning is compared, so more detail may follow the expected text.
    EXPECT_EQ(lib.error().rfind(c.error, 0), 0u) << lib.error();
    EXPECT_EQ(lib.resolve(), nullptr);  // the failure stays, no half-resolved table
    try {
      lib.require();
      ADD_FAILURE() << "require() returned";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "internal");
      EXPECT_EQ(e.message, lib.error());
    }
  }
}

// Each thread writes just its own slot of the presized vector, so no lock is needed; the slots are
// read after the joins.
TEST(LazyLibrary, ConcurrentFirstUsersShareOneOpening) {
  LazyLibrary lib("zlib", "libz.so.1", {"zlibVersion"});
  std::vector<void* const*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = lib.resolve(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (void* const* at : seen) EXPECT_EQ(at, seen[0]);
}
