#pragma once
// A shared library opened the first time it is needed rather than when the
// program starts, so a run that never uses it never pays for loading it.
//
// Rules:
// - The library is opened and every symbol resolved at most once per
//   process, under a lock; concurrent first users wait for the one opening.
// - All or nothing: if the library or any symbol is missing, nothing is
//   resolved and every later call reports the same failure (no retry).
// - The library is never closed; resolved addresses stay valid until exit.
// - The file name is fixed by the build, never taken from outside input.
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace velkin {

class LazyLibrary {
 public:
  // `name` is how messages call the library ("libcurl"); `soname` the file
  // the dynamic loader looks for; `symbols` the names to resolve, in order.
  LazyLibrary(std::string name, std::string soname, std::initializer_list<const char*> symbols);
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The symbols' addresses in the order given, or nullptr when the library
  // cannot be used (then error() says why). Opens the library on first call.
  void* const* resolve() noexcept;
  // As resolve(), but a failure throws AppError "internal" with error().
  void* const* require();
  // "<name> cannot be loaded: <reason>"; empty until a failed resolve().
  const std::string& error() const noexcept { return error_; }

 private:
  void open() noexcept;

  std::string name_;
  std::string soname_;
  std::vector<const char*> names_;
  std::vector<void*> addresses_;
  std::string error_;
  bool ok_ = false;
  std::once_flag once_;
};

}  // namespace velkin

// A library's functions as a table filled on first use. `LIST(X)` calls
// X(return type, name, parameters, arguments) once per function (names as the
// library's header declares them). Declares, in the current namespace,
// `struct Api` with a member per function, `library()` with their names in
// the same order, and `api()`, which fills the table on its first call and
// throws AppError "internal" with the loader's reason when the library
// cannot be used. The file that uses it defines the functions themselves:
//   ret name params { return api().name args; }
#define VELKIN_LAZY_MEMBER(ret, name, params, args) decltype(&::name) name;
#define VELKIN_LAZY_NAME(ret, name, params, args) #name,
#define VELKIN_LAZY_ASSIGN(ret, name, params, args) filled.name = reinterpret_cast<decltype(filled.name)>(at[i++]);
#define VELKIN_LAZY_FUNCTIONS(Api, api, library, LIST, label, soname)          \
  struct Api {                                                                 \
    LIST(VELKIN_LAZY_MEMBER)                                                   \
  };                                                                           \
  ::velkin::LazyLibrary& library() {                                           \
    static ::velkin::LazyLibrary lib(label, soname, {LIST(VELKIN_LAZY_NAME)}); \
    return lib;                                                                \
  }                                                                            \
  const Api& api() {                                                           \
    static const Api* const loaded = []() -> const Api* {                      \
      void* const* at = library().resolve();                                   \
      if (!at) return nullptr;                                                 \
      static Api filled;                                                       \
      size_t i = 0;                                                            \
      LIST(VELKIN_LAZY_ASSIGN)                                                 \
      return &filled;                                                          \
    }();                                                                       \
    if (!loaded) library().require();                                          \
    return *loaded;                                                            \
  }
