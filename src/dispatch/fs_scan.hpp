#pragma once
// The repository walk: source texts for the analysis, .env files reduced to
// the names of their variables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

struct ScanFile {
  std::string path;  // root-relative, "/" separators
  std::string text;
};

struct ScanResult {
  std::vector<ScanFile> files;
  uint64_t skipped = 0;
};

constexpr uint64_t kDefaultScanFiles = 5000;
constexpr uint64_t kDefaultScanFileBytes = 524288;

// Never fails: what cannot be read is counted in `skipped`.
ScanResult scan_repo(const std::string& root, std::optional<uint64_t> max_files,
                     std::optional<uint64_t> max_file_bytes);
json scan_result_json(const ScanResult& r);

// The names of the variables a .env text assigns, each followed by "=" and a
// line feed; values and comments never appear.
std::string reduce_env_text(std::string_view text);

}  // namespace velkin
