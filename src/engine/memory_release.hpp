#pragma once
// How the engine's memory goes back: freed small blocks to the allocator's
// ordinary lists at once, and what large requests held to the system once no
// large request has finished for a moment.
//
// Rules of MemoryRelease:
// - done() may be called from any thread; each call starts the wait again,
//   so a run of large requests (a 4 MB tree written, then read back) reuses
//   the memory the one before let go instead of having the system hand it
//   out again page by page.
// - The release runs on the runtime's workers, never on the caller's thread;
//   nothing is started before the first done().
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <mutex>
#include <optional>

#include "dispatch/runtime.hpp"

namespace velkin {

// How the headless engine's allocator keeps what is freed. Called once,
// before the engine starts its threads.
// - Small blocks freed go straight to the allocator's ordinary lists, merged
//   with their free neighbours as they are freed, instead of waiting in its
//   fast lists until a large allocation merges them all at once: the freeing
//   of a large request's tree (hundreds of thousands of small blocks) no
//   longer stalls the next large allocation, such as the next request line,
//   for tens of milliseconds. Each thread's own cache of small blocks still
//   serves the common case.
// - Each thread's heap keeps at least kStartingKeep of freed memory at its
//   top for the next request. The allocator gives back what lies above its
//   trim threshold at each free, and that threshold starts at 128 KiB: an
//   answer of 100 KB built on every call cost one madvise (with its TLB
//   shootdown on every processor) and, on the next call, a page fault per
//   page again. The allocator raises its thresholds by itself whenever a
//   block it mapped on its own is freed (to that block's size for mapping,
//   twice that for keeping; see mallopt(3)); one such block of half
//   kStartingKeep, freed at the start, raises them at once and leaves that
//   rule working.
inline constexpr size_t kStartingKeep = size_t(2) << 20;
void configure_allocator();

class MemoryRelease {
 public:
  static constexpr std::chrono::milliseconds kDelay{1000};

  explicit MemoryRelease(Runtime& runtime, std::chrono::milliseconds delay = kDelay)
      : runtime_(runtime), delay_(delay) {}
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

  // A large request has finished: release what is free once `delay` passes
  // without another.
  void done();

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  Runtime& runtime_;
  const std::chrono::milliseconds delay_;
  std::once_flag made_;
  std::optional<Strand> strand_;
  std::optional<boost::asio::steady_timer> timer_;  // used on the strand only
};

}  // namespace velkin
