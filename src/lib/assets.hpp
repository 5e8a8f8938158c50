#pragma once
// The web interface's files, compiled into the program Brotli-compressed,
// and how the desktop host answers a request for one of them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkin {

struct EmbeddedFile {
  const char* path;           // "/index.html", "/assets/index-1a2b3c4d.js"
  const unsigned char* data;  // Brotli-compressed bytes
  size_t size;                // compressed size
  size_t raw_size;            // size once decompressed
};

struct AssetTable {
  const EmbeddedFile* files;
  size_t count;
  // The file stored under exactly this path, or nullptr.
  const EmbeddedFile* find(std::string_view path) const;
};

// The table generated at build time from the interface's build output.
const AssetTable& embedded_assets();

// The page icon rendered to PNG at build time, "/32.png" and "/128.png" (in
// the desktop module only).
const AssetTable& window_icon_assets();

// The file's decompressed bytes; nullopt when they do not decompress to the
// recorded size.
std::optional<std::string> decompress_asset(const EmbeddedFile& file);

// The Content-Type header for a path, by its extension.
std::string content_type_for(std::string_view path);

struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::string body;
};

// Answers a request for `uri` on the application origin ("velkin://app/...").
// "/" is the start page; query and fragment are ignored; percent escapes in
// the path are decoded. Anything not in the table is a 404.
AssetResponse serve_asset(const AssetTable& table, std::string_view uri);

}  // namespace velkin
