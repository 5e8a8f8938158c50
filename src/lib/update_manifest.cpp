/*
 * Turns the feed's JSON answer into an update offer, or into nothing when the announced version
 * does not rank above the running one. Both version texts go through parse_version and then
 * compare_versions; only a strictly higher announcement makes read_update_manifest look for the
 * platform's package and demand a URL and a signature. The parsing helpers report bad input as
 * nullopt or nullptr, and read_update_manifest chooses the error text.
 */
#include "lib/update_manifest.hpp"

#include <charconv>
#include <vector>

namespace velkin {

namespace {

AppError update_error(std::string message) { return AppError("update", std::move(message)); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<unsigned long long> number(std::string_view s) {
  // No leading zeros, as in semantic versions.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars reports a value that does not fit through ec, so an overlong number is refused
  // instead of wrapping to a small one.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// callers can refuse stray separators. The pieces point into the text behind s and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// The result points into `object` and is valid only while that value lives unchanged.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type and an empty string both count as absent, so callers need a single test.
std::optional<std::string> text_member(const json& object, const char* name) {
  const json* v = member(object, name);
  if (!v || !v->is_string()) return std::nullopt;
  std::string s = v->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // The build part is cut off before the dash is looked for, because it may hold dashes itself: in
  // "1.2.3+a-b" the dash starts no pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    for (auto part : split(pre, '.')) {
      if (!identifier_ok(part)) return std::nullopt;
      // compare_versions ranks numeric identifiers by their length, which holds only because
      // leading zeros are refused here.
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    }
    v.pre = std::string(pre);
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto pa = split(a.pre, '.'), pb = split(b.pre, '.');
  // The first differing identifier decides. For "rc.2" against "rc.10", "rc" ties, then "2" is
  // shorter than "10", so rc.2 ranks lower; a plain text comparison would put it higher.
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // Numeric identifiers compare by value: by length first (no leading zeros), then by digits.
      if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
      if (int c = pa[i].compare(pb[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters or dashes, so 1.0.0-1 comes before
      // 1.0.0-alpha.
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "rc" comes before "rc.1".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

std::optional<UpdateManifest> read_update_manifest(const json& manifest, std::string_view current,
                                                   std::string_view platform) {
  auto announced_text = text_member(manifest, "version");
  if (!announced_text) throw update_error("the `version` field was not set on the updater response");
  auto announced = parse_version(*announced_text);
  if (!announced) throw update_error("the version `" + *announced_text + "` of the updater response is not valid");
  auto running = parse_version(current);
  if (!running) throw update_error("the running version `" + std::string(current) + "` is not valid");
  if (compare_versions(*announced, *running) <= 0) return std::nullopt;

  UpdateManifest out;
  // The announced text is kept as written, with any leading "v" or build part.
  out.version = *announced_text;
  out.notes = text_member(manifest, "notes").value_or("");
  out.pub_date = text_member(manifest, "pub_date").value_or("");
  // Without `platforms`, or with it set to null, the URL and signature are read from the
  // manifest's top level. A `platforms` value that is not an object fails like a missing platform
  // entry.
  const json* package = &manifest;
  if (const json* platforms = member(manifest, "platforms"); platforms && !platforms->is_null()) {
    const json* entry = platforms->is_object() ? member(*platforms, std::string(platform).c_str()) : nullptr;
    if (!entry)
      throw update_error("the platform `" + std::string(platform) +
                         "` was not found in the response `platforms` object");
    package = entry;
  }
  auto url = text_member(*package, "url");
  if (!url) throw update_error("the `url` field was not set on the updater response");
  auto signature = text_member(*package, "signature");
  if (!signature) throw update_error("the `signature` field was not set on the updater response");
  out.url = *url;
  out.signature = *signature;
  return out;
}

}  // namespace velkin
