#include "base/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <vector>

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

// Long texts given back, kept for the next one that needs that much room.
// Never destroyed: a writer may still give one back while the process ends.
struct Kept {
  std::mutex mutex;
  std::vector<std::string> texts;  // guarded by mutex
};
Kept& kept() {
  static Kept* k = new Kept;
  return *k;
}

// Takes a kept text with room for `capacity` bytes, if there is one.
bool take_kept(std::string& into, size_t capacity) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  for (auto it = k.texts.begin(); it != k.texts.end(); ++it) {
    if (it->capacity() < capacity) continue;
    into.swap(*it);
    k.texts.erase(it);
    return true;
  }
  return false;
}

}  // namespace

void give_back_large(std::string& text) {
  if (text.capacity() < kLargeText || text.capacity() > kLongestKeptText) return;
  text.clear();
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.texts.size() < kKeptTexts) k.texts.push_back(std::move(text));
}

void let_go_large_texts() {
  std::vector<std::string> gone;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  gone.swap(k.texts);
}

void reserve_large(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLargeText) {
    text.reserve(capacity);
    return;
  }
  std::string bigger;
  if (!take_kept(bigger, capacity)) {
    // A block of whole large pages: mapped on its own, it starts on a large
    // page's boundary, so that every page of it can be large.
    const size_t pages = (capacity + kBlockOverhead + kLargePage - 1) / kLargePage;
    bigger.reserve(pages * kLargePage - kBlockOverhead);
    advise_large_pages(bigger.data(), bigger.capacity());
  }
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace velkin
