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
  // Where the next page begins; empty on the last page and when not paging.
  std::string next;
};

// The walk visits its candidates (source files, .env files and folders that
// cannot be opened) in the same order every time; a page begins at a
// candidate and knows how many files the pages before it answered, so the
// file limit holds across pages. Its text form is "{position}:{files}".
struct ScanCursor {
  uint64_t position = 0;
  uint64_t files = 0;
};

struct ScanLimits {
  uint64_t max_files = 5000;
  uint64_t max_file_bytes = 524288;
};

constexpr uint64_t kDefaultScanFiles = ScanLimits{}.max_files;
constexpr uint64_t kDefaultScanFileBytes = ScanLimits{}.max_file_bytes;
constexpr uint64_t kDefaultScanPageBytes = 1048576;

// Never fails: what cannot be read is counted in `skipped`.
ScanResult scan_repo(const std::string& root, std::optional<uint64_t> max_files,
                     std::optional<uint64_t> max_file_bytes);

// One page of the walk from `from`: files are added while the sizes of their
// texts stay within `page_bytes` (a page holds at least one file, so a larger
// file comes alone). `next` is set when candidates remain. Concatenated, the
// pages of an unchanged folder give exactly the files and the skipped count
// of the whole walk.
ScanResult scan_repo_page(const std::string& root, const ScanLimits& limits, const ScanCursor& from,
                          uint64_t page_bytes);

std::string scan_cursor_text(const ScanCursor& c);
// Nothing when the text is not a cursor's.
std::optional<ScanCursor> parse_scan_cursor(std::string_view text);

// {"files", "skipped"}, and "next" when set; the texts are moved, not copied.
json scan_result_json(ScanResult r);

// The names of the variables a .env text assigns, each followed by "=" and a
// line feed; values and comments never appear.
std::string reduce_env_text(std::string_view text);

}  // namespace velkin
