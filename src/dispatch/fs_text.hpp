#pragma once
// Reading and writing single text files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkin {

constexpr uint64_t kDefaultReadLimit = 52428800;

// The file's whole text. Throws "too_large" when it holds more than `limit`
// bytes (default 52,428,800), "io" when it cannot be read, is not a regular
// file or is not UTF-8. Never waits for a writer: pipes and devices are
// refused without being read.
std::string read_text_limited(const std::string& path, std::optional<uint64_t> limit);

// Whether replace_file_atomic makes the folder's new entry durable itself or
// leaves that to its caller (who then calls sync_folder once per folder).
enum class FolderSync { Now, ByCaller };

// Replaces the file in one step: writes a fresh temporary file beside the
// target, flushes it to disk and renames it over the target, so a reader sees
// the old content or the new, never a mixture. A symbolic link at the target
// is replaced, not followed. The new file keeps the permissions of the file it
// replaces (for a link, of the file the link leads to); a new file gets the
// default ones. The folder must exist. Throws "io".
void replace_file_atomic(const std::string& path, std::string_view bytes, FolderSync sync = FolderSync::Now);

// replace_file_atomic after creating the missing folders. Throws "io".
void write_text_atomic(const std::string& path, std::string_view text, FolderSync sync = FolderSync::Now);

// Flushes a folder's entries (new and renamed names) to disk. Throws "io".
void sync_folder(const std::string& folder);

// The folder a file path lies in: the path without its last component, "."
// when that is empty.
std::string parent_folder(const std::string& path);

}  // namespace velkin
