#include "engine/memory_release.hpp"

#include <boost/asio/post.hpp>

#include <cstdlib>

#include "base/large_text.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velkin {

void configure_allocator() {
#ifdef __GLIBC__
  ::mallopt(M_MXFAST, 0);
  // Volatile, so that the block is really taken and given back.
  void* volatile block = std::malloc(kStartingKeep / 2);
  std::free(block);
#endif
}

void MemoryRelease::done() {
  std::call_once(made_, [this] {
    strand_.emplace(boost::asio::make_strand(runtime_.io()));
    timer_.emplace(*strand_);
  });
  boost::asio::post(*strand_, [this] {
    timer_->expires_after(delay_);  // a wait under way ends as cancelled
    timer_->async_wait([](const boost::system::error_code& ec) {
      if (ec) return;
      let_go_large_texts();
#ifdef __GLIBC__
      ::malloc_trim(0);
#endif
    });
  });
}

}  // namespace velkin
