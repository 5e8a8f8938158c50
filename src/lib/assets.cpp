/*
 * Answers requests for the application's own origin from the files embedded in the program. An
 * address is cut down to a decoded path, matched exactly against the table, decompressed and given
 * a content type by its extension. The file system is not involved, and files are decompressed
 * anew on each request rather than cached.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"

namespace velkin {

// Scans in order, so the first of two equal paths wins; entries with a null path are skipped.
const EmbeddedFile* AssetTable::find(std::string_view path) const {
  for (size_t i = 0; i < count; ++i)
    if (files[i].path && path == files[i].path) return &files[i];
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  size_t size = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // For a file of raw size 0 the decoder gets this byte's address with a capacity of 0, so nothing
  // is written to it.
  uint8_t empty = 0;
  if (BrotliDecoderDecompress(file.size, file.data, &size, out.empty() ? &empty : dst) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  // Catches streams that end short; longer ones already fail above because the buffer is exactly
  // raw_size.
  if (size != file.raw_size) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  // The extension is sought after the last slash only, so "/v1.2/readme" has none and falls to the
  // binary default.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  struct Row {
    const char* ext;
    const char* type;
  };
  static const Row rows[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& r : rows)
    if (ext == r.ext) return r.type;
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a single time: "%2541" gives "%41", not "A".
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: in "a%4" the index is 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view uri) {
  AssetResponse not_found{404, "text/plain; charset=utf-8", "Not Found"};
  constexpr std::string_view origin = "velkin://app";
  if (uri.substr(0, origin.size()) != origin) return not_found;
  std::string_view rest = uri.substr(origin.size());
  // Cut before decoding, so an escaped %3F stays part of the path.
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (!rest.empty() && rest[0] != '/') return not_found;  // another host, e.g. velkin://application
  auto path = percent_decode(rest);
  if (!path) return not_found;
  if (path->empty() || *path == "/") *path = "/index.html";
  const EmbeddedFile* file = table.find(*path);
  if (!file) return not_found;
  auto body = decompress_asset(*file);
  if (!body) return AssetResponse{500, "text/plain; charset=utf-8", "Corrupt embedded file"};
  return AssetResponse{200, content_type_for(*path), std::move(*body)};
}

}  // namespace velkin
