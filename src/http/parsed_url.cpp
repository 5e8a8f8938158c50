/*
 * Wraps a curl URL handle as a value type that can be parsed, resolved against and compared. Text
 * is percent-encoded first, then handed to curl's parser, and the host is lowered afterwards, so
 * `parse` and `resolve` give the same normal form. Each object owns its own handle, and the
 * accessors read their parts from it on demand.
 */
#include "http/parsed_url.hpp"

#include <curl/curl.h>

#include "base/ascii.hpp"

namespace velkin {

namespace {

// Percent-encodes what a browser's URL parser would encode in the path,
// query and fragment (spaces, controls, quotes, angle brackets, backquotes
// and non-ASCII bytes); the authority is left for the parser.
// Appends text[from..] with spaces, controls, non-ASCII bytes and the
// characters '"', '<', '>' and '`' percent-encoded.
void append_url_encoded(std::string& out, const std::string& text, size_t from) {
  // '%' is not in the encoded set, so existing escapes pass through unchanged. A space, 0x20,
  // becomes "%20" from its high and low four bits.
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = from; i < text.size(); ++i) {
    // Made unsigned so that bytes from 0x80 up compare as large values and give valid indexes into
    // `hex`.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string encode_url_text(const std::string& text) {
  size_t start = text.find("://");
  if (start == std::string::npos) return text;
  size_t rest = text.find_first_of("/?#", start + 3);
  if (rest == std::string::npos) return text;
  std::string out = text.substr(0, rest);
  append_url_encoded(out, text, rest);
  return out;
}

constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME;

// A part that is absent and a part that cannot be read both come back as an empty string.
std::string url_part(void* handle, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  std::string out;
  if (curl_url_get(static_cast<CURLU*>(handle), part, &v, flags) == CURLUE_OK && v) out = v;
  curl_free(v);
  return out;
}

// Host names are case-insensitive: the normalised form writes them in lower
// case, like the scheme.
void lower_host(void* handle) {
  std::string host = url_part(handle, CURLUPART_HOST);
  std::string lower = ascii_lower(host);
  if (lower != host) curl_url_set(static_cast<CURLU*>(handle), CURLUPART_HOST, lower.c_str(), 0);
}

}  // namespace

ParsedUrl::ParsedUrl() : handle_(curl_url()) {}
ParsedUrl::~ParsedUrl() { curl_url_cleanup(static_cast<CURLU*>(handle_)); }
// Duplicates the handle, because two objects sharing one would both free it.
ParsedUrl::ParsedUrl(const ParsedUrl& other) : handle_(curl_url_dup(static_cast<CURLU*>(other.handle_))) {}
ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other) {
  if (this != &other) {
    curl_url_cleanup(static_cast<CURLU*>(handle_));
    handle_ = curl_url_dup(static_cast<CURLU*>(other.handle_));
  }
  return *this;
}

std::optional<ParsedUrl> ParsedUrl::parse(const std::string& text, std::string& error) {
  ParsedUrl u;
  CURLUcode rc = curl_url_set(static_cast<CURLU*>(u.handle_), CURLUPART_URL, encode_url_text(text).c_str(), kUrlFlags);
  if (rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return std::nullopt;
  }
  lower_host(u.handle_);
  return u;
}

std::optional<ParsedUrl> ParsedUrl::resolve(const std::string& reference, std::string& error) const {
  // Works on a copy, so the base stays unchanged whether or not the reference parses.
  ParsedUrl u(*this);
  const std::string& ref = reference;
  std::string encoded;
  {
    // Encode the same characters in the reference as in whole URLs.
    std::string out;
    // Marks where encoding starts; text before it is left as written. It stays 0 for a reference
    // without an authority, such as "a b", which is encoded from its first character.
    size_t authority_end = 0;
    size_t scheme = ref.find("://");
    if (scheme != std::string::npos && scheme < ref.find_first_of("/?#")) {
      authority_end = ref.find_first_of("/?#", scheme + 3);
      if (authority_end == std::string::npos) authority_end = ref.size();
    } else if (ref.rfind("//", 0) == 0) {
      authority_end = ref.find_first_of("/?#", 2);
      if (authority_end == std::string::npos) authority_end = ref.size();
    }
    out = ref.substr(0, authority_end);
    append_url_encoded(out, ref, authority_end);
    encoded = out;
  }
  if (encoded.empty()) {
    // An empty reference is the base without its fragment.
    curl_url_set(static_cast<CURLU*>(u.handle_), CURLUPART_FRAGMENT, nullptr, 0);
    return u;
  }
  // Setting a URL on a handle that already holds one makes curl resolve relative text against it;
  // an absolute URL replaces it.
  CURLUcode rc = curl_url_set(static_cast<CURLU*>(u.handle_), CURLUPART_URL, encoded.c_str(), kUrlFlags);
  if (rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return std::nullopt;
  }
  lower_host(u.handle_);
  return u;
}

std::string ParsedUrl::text() const { return url_part(handle_, CURLUPART_URL, CURLU_NO_DEFAULT_PORT); }
std::string ParsedUrl::scheme() const { return ascii_lower(url_part(handle_, CURLUPART_SCHEME)); }
std::string ParsedUrl::host() const { return url_part(handle_, CURLUPART_HOST); }
int ParsedUrl::port() const {
  std::string p = url_part(handle_, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // 0 means that no port is written and curl knows no default for the scheme.
  return p.empty() ? 0 : std::atoi(p.c_str());
}
bool ParsedUrl::same_origin(const ParsedUrl& o) const {
  return scheme() == o.scheme() && ascii_lower(host()) == ascii_lower(o.host()) && port() == o.port();
}

}  // namespace velkin
