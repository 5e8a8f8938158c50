#pragma once
// Shared pieces of the fuzz targets: the input as text, split in two at the
// first line feed, and the check that stops the run when a property fails.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// (before the first "\n", after it); the whole input and "" without one.
inline std::pair<std::string_view, std::string_view> split_line(std::string_view in) {
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return {in, std::string_view()};
  return {in.substr(0, nl), in.substr(nl + 1)};
}

// A property that must hold for every input; libFuzzer keeps the input that
// breaks it.
inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace fuzz
