#pragma once
// Reading and writing single text files.
#include <cstdint>
#include <optional>
#include <string>

namespace velkin {

constexpr uint64_t kDefaultReadLimit = 52428800;

// The file's whole text. Throws "too_large" when it holds more than `limit`
// bytes (default 52,428,800), "io" when it cannot be read or is not UTF-8.
std::string read_text_limited(const std::string& path, std::optional<uint64_t> limit);

// Replaces the file in one step: creates missing folders, writes a fresh
// temporary file beside the target and renames it over the target. Throws "io".
void write_text_atomic(const std::string& path, const std::string& text);

}  // namespace velkin
