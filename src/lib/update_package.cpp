/*
 * Unpacks a gzip-compressed tar archive in memory and picks the program and its desktop module out
 * of it, writing nothing to disk. gunzip inflates the whole archive first;
 * files_from_update_package then walks it header by header, checking each checksum and size before
 * using the data behind it. Long-name and pax entries only set the name of an entry that follows,
 * so the order of the walk matters. The checks that both files are present and are ELF files come
 * after the walk, since they may appear in either order.
 */
#include "lib/update_package.hpp"

#include <zlib.h>

#include <map>
#include <optional>

#include "base/app_error.hpp"

namespace velkin {

namespace {

AppError update_error(std::string message) { return AppError("update", std::move(message)); }

constexpr size_t kBlock = 512;
constexpr const char* kModuleName = "velkin-desktop.so";
// An unpacked installation is far below this.
constexpr size_t kUnpackedLimit = size_t(2) << 30;

// Text that fills its field completely has no closing NUL and is taken at full width.
std::string_view field(std::string_view header, size_t at, size_t size) {
  std::string_view f = header.substr(at, size);
  size_t nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// A numeric header field: octal text, or base-256 when its first byte has the high bit set.
std::optional<unsigned long long> number_field(std::string_view header, size_t at, size_t size) {
  std::string_view f = header.substr(at, size);
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80)) {
    unsigned long long n = static_cast<unsigned char>(f[0]) & 0x7f;
    for (size_t i = 1; i < f.size(); ++i) {
      // Stops before the shift by eight bits could push set bits out of the 64-bit value; the
      // octal branch below guards its multiplication in the same way.
      if (n >> 55) return std::nullopt;
      n = (n << 8) | static_cast<unsigned char>(f[i]);
    }
    return n;
  }
  unsigned long long n = 0;
  bool any = false;
  for (char c : f) {
    // Leading blanks are skipped and the first blank after a digit ends the number. "0000644"
    // followed by NUL gives 6*64 + 4*8 + 4 = 420; a wholly blank field gives 0.
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    if (n >> 60) return std::nullopt;
    n = n * 8 + static_cast<unsigned>(c - '0');
    any = true;
  }
  return n;
}

bool checksum_ok(std::string_view header) {
  auto stored = number_field(header, 148, 8);
  if (!stored) return false;
  unsigned long long sum = 0;
  // The sum is defined with the checksum field itself read as eight spaces. Bytes are added
  // unsigned, or names with non-ASCII characters would give a different sum.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

// The "path" record of a pax extended header, if it has one.
std::optional<std::string> pax_path(std::string_view data) {
  std::optional<std::string> path;
  while (!data.empty()) {
    // A record reads "LEN key=value" and a newline, where LEN counts the whole record including
    // its own digits. In "14 path=a/b.c" plus newline the space is at 2, so the record text is the
    // 11 bytes from offset 3.
    size_t space = data.find(' ');
    if (space == std::string_view::npos) break;
    unsigned long long len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return path;
      len = len * 10 + static_cast<unsigned>(c - '0');
    }
    // The length must reach past the space, which also makes every round consume data. A bad
    // length ends the reading with the path found so far.
    if (len <= space + 1 || len > data.size()) return path;
    std::string_view record = data.substr(space + 1, len - space - 1);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    size_t eq = record.find('=');
    if (eq != std::string_view::npos && record.substr(0, eq) == "path") path = std::string(record.substr(eq + 1));
    data.remove_prefix(len);
  }
  return path;
}

// "./a/b/" → "a/b"
std::string clean_path(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string gunzip(std::string_view data, size_t limit) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper only; raw deflate or zlib data
  // fails in inflate.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw update_error("cannot unpack the update package");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buffer[1 << 16];
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - zs.avail_out);
    // Tested after each 64 KiB buffer, so the output passes the limit by at most one buffer before
    // unpacking stops. The stream has no owning object, hence the inflateEnd before the throw.
    if (out.size() > limit) {
      inflateEnd(&zs);
      throw update_error("the update package unpacks to more than " + std::to_string(limit) + " bytes");
    }
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // The reset keeps the input position, so the next member's output is appended to the same
      // string. Trailing bytes that are not a gzip member make the next inflate fail and the whole
      // archive is refused.
      if (inflateReset(&zs) != Z_OK) break;  // another gzip member follows
    } else if (zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the data ended inside a member
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw update_error("the update package is not a complete gzip archive");
  return out;
}

namespace {

// A version folder's name as the installer may use it as one path component.
bool safe_folder_name(std::string_view name) {
  // Refusing a leading dot rules out "." and "..", and the character set below has no slash, so
  // the name cannot lead to another folder.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_elf(const std::string& bytes) {
  // The literal is split because E is a hex digit: written as one string, the escape would swallow
  // it.
  return bytes.size() >= 4 && bytes.compare(0, 4,
                                            "\x7f"
                                            "ELF") == 0;
}

}  // namespace

UpdateFiles files_from_update_package(std::string_view tar_gz) {
  std::string tar = gunzip(tar_gz, kUnpackedLimit);
  // A view into `tar`, as are the headers and data cut from it; what is kept past the loop is
  // copied into strings.
  std::string_view rest = tar;
  std::optional<std::string> next_name;  // from a GNU long name or a pax header
  std::optional<std::string> top;
  std::optional<std::string> program;
  std::optional<UpdateFiles> module;
  while (rest.size() >= kBlock) {
    std::string_view header = rest.substr(0, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    if (!checksum_ok(header)) throw update_error("the update package is not a valid tar archive");
    auto size = number_field(header, 124, 12);
    if (!size) throw update_error("the update package is not a valid tar archive");
    // Data fills whole 512-byte blocks: a size of 1000 gives 1511 / 512 = 2 blocks, or 1024 bytes,
    // and a size of 0 gives none.
    size_t padded = static_cast<size_t>((*size + kBlock - 1) / kBlock * kBlock);
    if (rest.size() - kBlock < padded) throw update_error("the update package is cut short");
    std::string_view data = rest.substr(kBlock, static_cast<size_t>(*size));
    rest.remove_prefix(kBlock + padded);
    char type = header[156];
    if (type == 'L') {
      next_name = std::string(field(data, 0, data.size()));
      continue;
    }
    if (type == 'x') {
      if (auto p = pax_path(data)) next_name = *p;
      continue;
    }
    // Skipped before any name is read, so a global pax header neither uses up next_name nor counts
    // as a top-level folder.
    if (type == 'g') continue;
    std::string name;
    if (next_name) {
      name = *next_name;
      // The long name belongs to one entry; left set, it would rename all that follow.
      next_name.reset();
    } else {
      std::string_view prefix = field(header, 345, 155);
      std::string_view base = field(header, 0, 100);
      bool ustar = header.substr(257, 5) == "ustar";
      name = ustar && !prefix.empty() ? std::string(prefix) + "/" + std::string(base) : std::string(base);
    }
    name = clean_path(std::move(name));
    // The archive's own "./" entry cleans to an empty name and must not become the top-level
    // folder.
    if (name.empty()) continue;
    std::string first = name.substr(0, name.find('/'));
    if (!top)
      top = first;
    else if (*top != first)
      throw update_error("the update package holds more than one top-level folder");
    if (name == first + "/bin/velkin") {
      // '0', NUL and '7' are tar's types for regular files. A link or folder of this name would
      // carry no program bytes.
      if (type != '0' && type != '\0' && type != '7')
        throw update_error("bin/velkin in the update package is not a regular file");
      program = std::string(data);
      continue;
    }
    const std::string modules = first + "/lib/velkin/";
    const std::string module_file = std::string("/") + kModuleName;
    // The length test demands at least one character between the two fixed parts. For
    // "top/lib/velkin/1.4.0/velkin-desktop.so" these take 15 and 18 of 38 characters, leaving the
    // 5 of "1.4.0". A deeper path leaves a slash in that middle part, which safe_folder_name
    // refuses.
    if (name.size() > modules.size() + module_file.size() && name.compare(0, modules.size(), modules) == 0 &&
        name.compare(name.size() - module_file.size(), module_file.size(), module_file) == 0) {
      std::string version = name.substr(modules.size(), name.size() - modules.size() - module_file.size());
      if (!safe_folder_name(version))
        throw update_error("the desktop module's folder in the update package is not a version: " + version);
      if (type != '0' && type != '\0' && type != '7')
        throw update_error("the desktop module in the update package is not a regular file");
      if (module) throw update_error("the update package holds more than one desktop module");
      // The program stays empty here and is moved in after the loop, as its entry may still be to
      // come.
      module = UpdateFiles{{}, std::move(version), std::string(data)};
    }
  }
  if (!top || !program) throw update_error("the update package holds no bin/velkin");
  if (!is_elf(*program)) throw update_error("bin/velkin in the update package is not a program");
  if (!module) throw update_error("the update package holds no lib/velkin/<version>/velkin-desktop.so");
  if (!is_elf(module->module)) throw update_error("the desktop module in the update package is not a program");
  module->program = std::move(*program);
  return std::move(*module);
}

}  // namespace velkin
