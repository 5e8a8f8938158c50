#include "base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace velkin {

namespace {

constexpr uintptr_t kLargePage = uintptr_t(2) << 20;

// Asks for large pages over the part of [begin, begin + size) that whole
// large pages cover.
void advise_large_pages(char* begin, size_t size) {
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) & ~(kLargePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_large(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLargeText) {
    text.reserve(capacity);
    return;
  }
  std::string bigger;
  bigger.reserve(capacity);
  advise_large_pages(bigger.data(), bigger.capacity());
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace velkin
