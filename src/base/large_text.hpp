#pragma once
// Room for long texts (answers of megabytes) in memory that the system may
// back with large pages.
//
// Rules of reserve_large:
// - Afterwards `text` has room for at least `capacity` bytes and holds the
//   same bytes as before.
// - Below kLargeText bytes it is text.reserve(capacity).
// - From kLargeText bytes, the room of a text given back (give_back_large)
//   is taken when one has enough: those pages were filled already, and are
//   not faulted in again by another thread's heap. Otherwise a new buffer of
//   whole large pages (2 MiB) is taken and, before any byte is written into
//   it, the system is asked to back it with large pages (madvise
//   MADV_HUGEPAGE). Filling 4 MB then takes a few page faults instead of a
//   thousand, which is most of the cost of a long answer where faults are
//   dear (virtual machines). The allocator maps a block that size on its own
//   unless it has seen larger ones freed (then it comes from a thread's heap,
//   and only the large pages wholly inside it count), and the system starts
//   such a mapping on a large page's boundary. Where the system has no large
//   pages or refuses, the request is without effect.
#include <cstddef>
#include <string>

namespace velkin {

inline constexpr size_t kLargeText = size_t(2) << 20;
inline constexpr size_t kKeptTexts = 2;
inline constexpr size_t kLongestKeptText = size_t(8) << 20;

void reserve_large(std::string& text, size_t capacity);

// Keeps the room of a long text that is done with (from kLargeText to
// kLongestKeptText bytes of room, at most kKeptTexts of them) for the next
// reserve_large; `text` is left empty or as it was.
void give_back_large(std::string& text);

// Frees the room kept by give_back_large.
void let_go_large_texts();

}  // namespace velkin
