#include "base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace velkin {

namespace {

constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
// More than the allocator's own header and the string's closing zero take
// from a block.
constexpr size_t kBlockOverhead = 64;

// Asks for large pages over every large page that [begin, begin + size)
// touches. Pages of the range's neighbours only change how their memory is
// backed, never what it holds.
void advise_large_pages(char* begin, size_t size) {
  uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size + kLargePage - 1) & ~(kLargePage - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_large(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLargeText) {
    text.reserve(capacity);
    return;
  }
  // A block of whole large pages: mapped on its own, it starts on a large
  // page's boundary, so that every page of it can be large.
  const size_t pages = (capacity + kBlockOverhead + kLargePage - 1) / kLargePage;
  std::string bigger;
  bigger.reserve(pages * kLargePage - kBlockOverhead);
  advise_large_pages(bigger.data(), bigger.capacity());
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace velkin
