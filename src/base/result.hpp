#pragma once
// A value or the reason there is none: how a failure travels inside the
// engine. A caller that can go on without the value looks at the reason; a
// method turns it into an AppError at its boundary.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velkin {

// The reason carried by a failed Result.
template <class E>
struct Failed {
  E error;
};
template <class E>
Failed(E) -> Failed<E>;
Failed(const char*)->Failed<std::string>;

// The value of a Result that carries nothing but success.
struct Ok {};

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  template <class U = T>
  requires std::is_constructible_v<T, U&&> Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Failed<F> failed)
      : state_(std::in_place_index<1>, std::move(failed.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Success or the reason for failure.
template <class E = std::string>
using Status = Result<Ok, E>;

}  // namespace velkin
