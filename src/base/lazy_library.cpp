/*
 * Loads a shared library with dlopen and looks up its symbols on first use, then keeps the
 * outcome. resolve() runs open() through one std::call_once and require() goes through resolve(),
 * so later calls only read the stored result.
 */
#include "base/lazy_library.hpp"

#include <dlfcn.h>

#include "base/app_error.hpp"

namespace velkin {

LazyLibrary::LazyLibrary(std::string name, std::string soname, std::initializer_list<const char*> symbols)
    : name_(std::move(name)), soname_(std::move(soname)), names_(symbols) {}

void LazyLibrary::open() noexcept {
  try {
    // RTLD_NOW: a missing dependency or symbol fails here, not at a later call.
    void* handle = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      error_ = name_ + " cannot be loaded: " + (why ? why : soname_);
      return;
    }
    // Collected apart from addresses_ because a missing symbol closes the library, which would
    // leave the addresses found so far dangling. addresses_ and ok_ are set once the whole list is
    // complete.
    std::vector<void*> found;
    found.reserve(names_.size());
    for (const char* symbol : names_) {
      dlerror();
      void* address = dlsym(handle, symbol);
      if (!address) {
        error_ = name_ + " cannot be loaded: " + soname_ + " has no symbol " + symbol;
        dlclose(handle);
        return;
      }
      found.push_back(address);
    }
    addresses_ = std::move(found);
    ok_ = true;
  } catch (...) {
    ok_ = false;
    if (error_.empty()) error_ = name_ + " cannot be loaded: out of memory";
  }
}

void* const* LazyLibrary::resolve() noexcept {
  std::call_once(once_, [this] { open(); });
  return ok_ ? addresses_.data() : nullptr;
}

void* const* LazyLibrary::require() {
  void* const* addresses = resolve();
  if (!addresses) throw AppError("internal", error_);
  return addresses;
}

}  // namespace velkin
