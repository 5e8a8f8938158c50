// The embedded file table as the build makes it (from the fixture page) and
// how the host answers requests for its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/assets.hpp"

using namespace velkin;

namespace {

// Binary mode keeps the bytes as stored, which the size and content comparisons below depend on.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::filesystem::path kFixture = VELKIN_DESKTOP_FIXTURE_DIR;

}  // namespace

// Compares folder and table in both directions: each file on disk must be found with its bytes
// intact, and the equal count at the end then shows that the table has no further entries.
TEST(desktop_assets, table_holds_every_file_compressed_and_restores_its_bytes) {
  const AssetTable& table = embedded_assets();
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kFixture)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Builds the table's key from the place in the folder: assets/app.js under the fixture folder
    // becomes "/assets/app.js", with forward slashes on every platform.
    std::string path = "/" + std::filesystem::relative(e.path(), kFixture).generic_string();
    const EmbeddedFile* f = table.find(path);
    // ASSERT rather than EXPECT, because the lines below dereference the entry.
    ASSERT_NE(f, nullptr) << path;
    std::string raw = read_file(e.path());
    EXPECT_EQ(f->raw_size, raw.size()) << path;
    auto restored = decompress_asset(*f);
    ASSERT_TRUE(restored) << path;
    EXPECT_EQ(*restored, raw) << path;
  }
  EXPECT_EQ(table.count, files);
  // The script compresses well; the table keeps it compressed.
  const EmbeddedFile* script = table.find("/assets/app.js");
  ASSERT_NE(script, nullptr);
  EXPECT_LT(script->size, script->raw_size);
  // Lookup is exact: a path without its leading slash or with other letter case finds nothing.
  EXPECT_EQ(table.find("assets/app.js"), nullptr);
  EXPECT_EQ(table.find("/assets/APP.js"), nullptr);
}

TEST(desktop_assets, requests_map_to_files_with_their_content_types) {
  const AssetTable& table = embedded_assets();
  // A null type or file means that this part of the answer isn't checked, as in the 404 rows.
  struct Case {
    const char* uri;
    int status;
    const char* type;
    const char* file;  // expected body, from the fixture folder
  };
  // The rows cover the steps from URI to file. The root, with or without its slash, gives
  // index.html; query and fragment are ignored; %61 decodes to "a", while the malformed %zz gives
  // 404. A folder isn't a file, ".." doesn't lead to one, and the host must be exactly "app", so
  // "application" fails although it begins the same way.
  const Case cases[] = {
      {"velkin://app/", 200, "text/html; charset=utf-8", "index.html"},
      {"velkin://app", 200, "text/html; charset=utf-8", "index.html"},
      {"velkin://app/index.html", 200, "text/html; charset=utf-8", "index.html"},
      {"velkin://app/index.html?x=1#top", 200, "text/html; charset=utf-8", "index.html"},
      {"velkin://app/assets/app.js", 200, "text/javascript; charset=utf-8", "assets/app.js"},
      {"velkin://app/assets/%61pp.js", 200, "text/javascript; charset=utf-8", "assets/app.js"},
      {"velkin://app/assets/style.css", 200, "text/css; charset=utf-8", "assets/style.css"},
      {"velkin://app/assets/empty.wasm", 200, "application/wasm", "assets/empty.wasm"},
      {"velkin://app/assets/missing.js", 404, nullptr, nullptr},
      {"velkin://app/assets/", 404, nullptr, nullptr},
      {"velkin://app/../index.html", 404, nullptr, nullptr},
      {"velkin://app/assets/%zz.js", 404, nullptr, nullptr},
      {"velkin://application/index.html", 404, nullptr, nullptr},
      {"velkin://other/index.html", 404, nullptr, nullptr},
      {"https://app/index.html", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(table, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    if (c.type) {
      EXPECT_EQ(r.content_type, c.type) << c.uri;
    }
    if (c.file) {
      EXPECT_EQ(r.body, read_file(kFixture / c.file)) << c.uri;
    }
  }
}

TEST(desktop_assets, content_types_by_extension) {
  // The rows fix how the extension is found: the last dot decides (format.worker-1a2b3c4d.js is a
  // script), letter case doesn't matter (.WASM), and a dot in a folder name doesn't count
  // (/dir.v2/file). Without a known extension the type is application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/ibm-plex-mono-latin-400-normal-1a2b3c4d.woff2", "font/woff2"},
      {"/assets/ibm-plex-mono-latin-400-normal-1a2b3c4d.woff", "font/woff"},
      {"/icon.svg", "image/svg+xml"},
      {"/assets/emscripten-module-1a2b3c4d.WASM", "application/wasm"},
      {"/assets/format.worker-1a2b3c4d.js", "text/javascript; charset=utf-8"},
      {"/manifest.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(desktop_assets, a_file_that_does_not_decompress_is_not_served_as_content) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34, 0x56};
  // The entry claims 100 bytes once restored, but its five stored bytes don't decompress.
  const EmbeddedFile files[] = {{"/index.html", garbage, sizeof garbage, 100}};
  AssetTable table{files, 1};
  EXPECT_FALSE(decompress_asset(files[0]));
  // The path is in the table, so the answer is 500 and not the 404 of an unknown path.
  EXPECT_EQ(serve_asset(table, "velkin://app/index.html").status, 500);
}
