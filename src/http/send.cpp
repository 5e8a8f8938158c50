// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "http/send.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/ascii.hpp"
#include "base/response_head.hpp"
#include "base/utf8.hpp"
#include "dispatch/runtime.hpp"
#include "http/charset.hpp"
#include "http/cookie_glue.hpp"

namespace velkin {

namespace {

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

// Percent-encodes what a browser's URL parser would encode in the path,
// query and fragment (spaces, controls, quotes, angle brackets, backquotes
// and non-ASCII bytes); the authority is left for the parser.
// Appends text[from..] with spaces, controls, non-ASCII bytes and the
// characters '"', '<', '>' and '`' percent-encoded.
void append_url_encoded(std::string& out, const std::string& text, size_t from) {
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = from; i < text.size(); ++i) {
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

// ---- URLs --------------------------------------------------------------------

ParsedUrl::ParsedUrl() : handle_(curl_url()) {}
ParsedUrl::~ParsedUrl() { curl_url_cleanup(static_cast<CURLU*>(handle_)); }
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
  ParsedUrl u(*this);
  const std::string& ref = reference;
  std::string encoded;
  {
    // Encode the same characters in the reference as in whole URLs.
    std::string out;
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
  return p.empty() ? 0 : std::atoi(p.c_str());
}
bool ParsedUrl::same_origin(const ParsedUrl& o) const {
  return scheme() == o.scheme() && ascii_lower(host()) == ascii_lower(o.host()) && port() == o.port();
}

// ---- request pieces ------------------------------------------------------------

bool is_method_token(std::string_view method) { return is_http_token(method); }

std::optional<std::string> header_rule_violation(const StringPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name)) return "invalid header name '" + lossy_utf8(name) + "'";
    for (unsigned char c : value)
      if ((c < 32 && c != '\t') || c == 127) return "invalid value for header '" + name + "'";
  }
  return std::nullopt;
}

bool has_header(const StringPairs& headers, std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& h : headers)
    if (ascii_lower(h.first) == lower) return true;
  return false;
}

std::variant<std::string, SendError> read_body_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int err = errno;
  std::error_code ec;
  if (in && std::filesystem::is_directory(path, ec)) err = EISDIR, in.close();
  if (!in.is_open()) return SendError{"invalid_request", "Cannot open file '" + path + "': " + os_error_text(err ? err : ENOENT)};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return SendError{"invalid_request", "Cannot open file '" + path + "': " + os_error_text(EIO)};
  return data;
}

bool parse_media_type(std::string_view text, std::string& error) {
  std::string_view s = trim_header_value(text);
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) {
    error = "a media type needs a type and a subtype separated by '/'";
    return false;
  }
  std::string_view type = s.substr(0, slash);
  s.remove_prefix(slash + 1);
  size_t end = 0;
  while (end < s.size() && is_tchar(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view subtype = s.substr(0, end);
  s.remove_prefix(end);
  if (!is_http_token(type) || !is_http_token(subtype)) {
    error = "invalid type or subtype";
    return false;
  }
  for (;;) {
    s = trim_header_value(s);
    if (s.empty()) return true;
    if (s.front() != ';') {
      error = "unexpected text after the subtype";
      return false;
    }
    s.remove_prefix(1);
    s = trim_header_value(s);
    if (s.empty()) return true;
    size_t eq = s.find('=');
    if (eq == std::string_view::npos || !is_http_token(s.substr(0, eq))) {
      error = "invalid parameter";
      return false;
    }
    s.remove_prefix(eq + 1);
    if (!s.empty() && s.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < s.size(); ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) {
        error = "unterminated quoted parameter value";
        return false;
      }
      s.remove_prefix(i + 1);
    } else {
      size_t v = 0;
      while (v < s.size() && is_tchar(static_cast<unsigned char>(s[v]))) ++v;
      if (v == 0) {
        error = "invalid parameter value";
        return false;
      }
      s.remove_prefix(v);
    }
  }
}

namespace {

std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string file_name_of(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") {
    // A trailing separator: the last normal component before it.
    auto parent = p.parent_path();
    if (name.empty() && !parent.empty() && parent != p) {
      std::string up = parent.filename().string();
      if (!up.empty() && up != "." && up != "..") return lossy_utf8(up);
    }
    return "file";
  }
  return lossy_utf8(name);
}

// Reads a file on the blocking pool.
boost::asio::awaitable<std::variant<std::string, SendError>> read_file_async(const std::string& path) {
  OneShot<std::variant<std::string, SendError>> done;
  boost::asio::post(Runtime::current().blocking(), [done, path] { done.set(read_body_file(path)); });
  co_return co_await done.wait();
}

}  // namespace

boost::asio::awaitable<std::variant<BuiltBody, SendError>> build_request_body(const WireBody& body) {
  BuiltBody b;
  switch (body.kind) {
    case WireBody::Kind::None:
      break;
    case WireBody::Kind::Text:
      b.kind = BuiltBody::Kind::Bytes;
      b.bytes = body.text;
      break;
    case WireBody::Kind::Form: {
      b.kind = BuiltBody::Kind::Bytes;
      std::string out;
      for (const auto& [k, v] : body.fields) {
        if (!out.empty()) out += '&';
        out += form_encode(k) + "=" + form_encode(v);
      }
      b.bytes = std::move(out);
      b.content_type = "application/x-www-form-urlencoded";
      break;
    }
    case WireBody::Kind::Multipart:
      b.kind = BuiltBody::Kind::Multipart;
      for (const auto& p : body.parts) {
        BuiltBody::Part part;
        part.name = p.name;
        if (p.file_path) {
          auto data = co_await read_file_async(*p.file_path);
          if (auto* e = std::get_if<SendError>(&data)) co_return *e;
          part.data = std::move(std::get<std::string>(data));
          part.file_name = file_name_of(*p.file_path);
        } else {
          part.data = p.text.value_or("");
        }
        if (p.content_type) {
          std::string error;
          if (!parse_media_type(*p.content_type, error))
            co_return SendError{"invalid_request", "Invalid content type '" + *p.content_type + "': " + error};
          part.content_type = *p.content_type;
        }
        b.parts.push_back(std::move(part));
      }
      break;
    case WireBody::Kind::File: {
      b.kind = BuiltBody::Kind::Bytes;
      auto data = co_await read_file_async(body.path);
      if (auto* e = std::get_if<SendError>(&data)) co_return *e;
      b.bytes = std::move(std::get<std::string>(data));
      break;
    }
  }
  co_return b;
}

void prepare_transfer(HttpTransfer& t, const std::shared_ptr<const HttpClient>& client_ptr, const std::string& method, const ParsedUrl& url,
                      const StringPairs& headers, const StringPairs& extra_headers, const BuiltBody& body,
                      uint64_t timeout_ms) {
  CURL* e = t.easy();
  const HttpClient& client = *client_ptr;
  t.keep(std::shared_ptr<const void>(client_ptr));  // the CA roots are used in place
  curl_easy_setopt(e, CURLOPT_URL, t.keep(url.text()).c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (timeout_ms > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(timeout_ms, LONG_MAX)));
  }

  // TLS: verification, roots.
  long verify = client.verify_tls ? 1L : 0L;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, client.verify_tls ? 2L : 0L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, client.verify_tls ? 2L : 0L);
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  const char* cert_dir = std::getenv("SSL_CERT_DIR");
  if (!client.ca_bundle.empty()) {
    curl_blob blob{const_cast<char*>(client.ca_bundle.data()), client.ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  } else if (cert_file && *cert_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, cert_file);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, cert_file);
  }
  if (cert_dir && *cert_dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, cert_dir);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, cert_dir);
  }

  // Proxy: the client's own for every scheme, never bypassed; else the
  // environment's settings, which the transport reads itself.
  if (client.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, client.proxy->c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  } else if (url.scheme() == "http") {
    // The transport reads only the lower-case http_proxy; HTTP_PROXY is one
    // of the proxy variables as well (no_proxy still applies). Not inside a
    // CGI environment, where a request's Proxy header would arrive as it.
    const char* lower = std::getenv("http_proxy");
    const char* upper = std::getenv("HTTP_PROXY");
    if ((!lower || !*lower) && upper && *upper && !std::getenv("REQUEST_METHOD"))
      curl_easy_setopt(e, CURLOPT_PROXY, t.keep(std::string(upper)).c_str());
  }

  // Method and body.
  const bool head = method == "HEAD";
  if (head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (body.kind == BuiltBody::Kind::Bytes) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.keep(body.bytes).data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.keep(method).c_str());
  } else if (body.kind == BuiltBody::Kind::Multipart) {
    curl_mime* mime = curl_mime_init(e);
    for (const auto& p : body.parts) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime);
    t.keep(mime);
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.keep(method).c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.keep(method).c_str());
  }

  // Headers: the request's pairs in order, the extra ones, then defaults.
  curl_slist* list = nullptr;
  auto add = [&](const std::string& name, const std::string& value) {
    // "Name;" sends an empty value; "Name:" would remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  };
  for (const auto& [k, v] : headers) add(k, v);
  for (const auto& [k, v] : extra_headers) add(k, v);
  if (!has_header(headers, "user-agent")) curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  if (!has_header(headers, "accept")) add("Accept", "*/*");
  if (!has_header(headers, "accept-encoding")) add("Accept-Encoding", kAcceptEncoding);
  if (!has_header(headers, "expect")) list = curl_slist_append(list, "Expect:");
  if (!head && !has_header(headers, "content-type")) {
    if (body.content_type)
      add("Content-Type", *body.content_type);
    else if (body.kind == BuiltBody::Kind::Bytes)
      list = curl_slist_append(list, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  t.keep(list);
}

ClientFailure describe_transport_failure(CURLcode code, const std::string& error, const std::string& url,
                                         bool head_received) {
  ClientFailure f;
  f.text = "request to " + url + " failed";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.causes.push_back("dns lookup failed");
      f.connect_setup = true;
      f.connect = true;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      f.connect_setup = true;
      f.connect = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      f.timeout = true;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      f.category = ClientFailure::Category::Build;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      f.category = ClientFailure::Category::Redirect;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      f.category = ClientFailure::Category::Body;
      break;
    default:
      if (head_received) f.category = ClientFailure::Category::Body;
      break;
  }
  f.causes.push_back(curl_easy_strerror(code));
  if (!error.empty() && error != f.causes.back()) f.causes.push_back(error);
  return f;
}

namespace {

enum class Decoded { Ok, Corrupt, TooLarge };

Decoded inflate_body(std::string& body, int window_bits, size_t limit, std::string& error) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) {
    error = "cannot start the decoder";
    return Decoded::Corrupt;
  }
  std::string out;
  out.reserve(std::min(body.size() * 3, limit));
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(body.data());
  zs.avail_in = 0;
  size_t fed = 0;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && fed < body.size()) {
      size_t n = std::min<size_t>(body.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(body.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > limit) {
      error = body_limit_text("decoded body", limit);
      inflateEnd(&zs);
      return Decoded::TooLarge;
    }
    if (rc == Z_STREAM_END) {
      // gzip may hold further members.
      if (window_bits > 15 + 16 - 1 && (zs.avail_in > 0 || fed < body.size())) {
        inflateReset(&zs);
        continue;
      }
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= body.size()) {
      error = "unexpected end of compressed data";
      inflateEnd(&zs);
      return Decoded::Corrupt;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = zs.msg ? zs.msg : "corrupt compressed data";
      inflateEnd(&zs);
      return Decoded::Corrupt;
    }
  }
  inflateEnd(&zs);
  body = std::move(out);
  return Decoded::Ok;
}

bool brotli_body(std::string& body, size_t limit, std::string& error) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t avail_in = body.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(body.data());
  uint8_t buf[65536];
  BrotliDecoderResult rc;
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= limit);
  bool ok = rc == BROTLI_DECODER_RESULT_SUCCESS && out.size() <= limit;
  if (out.size() > limit) {
    error = body_limit_text("decoded body", limit);
  } else if (!ok) {
    error = rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "unexpected end of compressed data"
                                                         : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
  }
  BrotliDecoderDestroyInstance(st);
  if (ok) body = std::move(out);
  return ok;
}

}  // namespace

std::string body_limit_text(std::string_view what, size_t limit) {
  return std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
}

bool decode_content(std::string& body, const std::vector<std::string>& content_encodings, std::string& error,
                    size_t limit) {
  std::vector<std::string> codings;
  for (const auto& value : content_encodings) {
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string c = ascii_lower(trim_header_value(rest.substr(0, comma)));
      if (!c.empty() && c != "identity") codings.push_back(c);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || body.empty()) return true;
  for (const auto& c : codings)
    if (c != "gzip" && c != "x-gzip" && c != "deflate" && c != "br") return true;  // left as received
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "gzip" || *it == "x-gzip") {
      if (inflate_body(body, 15 + 16, limit, error) != Decoded::Ok) return false;
    } else if (*it == "deflate") {
      // zlib-wrapped as the standard says, else raw deflate as some servers send.
      Decoded d = inflate_body(body, 15, limit, error);
      if (d == Decoded::Corrupt) d = inflate_body(body, -15, limit, error);
      if (d != Decoded::Ok) return false;
    } else if (!brotli_body(body, limit, error)) {
      return false;
    }
  }
  return true;
}

StringPairs response_header_pairs(const std::vector<std::pair<std::string, std::string>>& raw) {
  StringPairs out;
  std::vector<std::string> order;
  std::vector<std::vector<std::string>> values;
  for (const auto& [name, value] : raw) {
    std::string lower = ascii_lower(name);
    auto it = std::find(order.begin(), order.end(), lower);
    if (it == order.end()) {
      order.push_back(lower);
      values.push_back({});
      it = order.end() - 1;
    }
    values[static_cast<size_t>(it - order.begin())].push_back(lossy_utf8(value));
  }
  for (size_t i = 0; i < order.size(); ++i)
    for (auto& v : values[i]) out.emplace_back(order[i], std::move(v));
  return out;
}

// ---- one exchange ------------------------------------------------------------------

namespace {

struct Done {
  CURLcode code = CURLE_OK;
  std::string error;
};

// The state of one hop, filled on the transport thread.
struct Exchange {
  std::shared_ptr<HttpTransfer> transfer = std::make_shared<HttpTransfer>();
  OneShot<bool> head;  // true: the final head is in; false: the transfer ended first
  OneShot<Done> done;
  // Written on the transport thread until `head` is set.
  bool head_done = false;
  ResponseHead response;
  std::string version = "HTTP/1.1";
  std::optional<std::string> remote_addr;
  // Written on the transport thread until `done` is set.
  std::string body;
  bool body_too_large = false;  // the transfer was stopped at kMaxResponseBody

  void capture_peer() {
    CURL* e = transfer->easy();
    long v = 0;
    if (curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &v) == CURLE_OK) {
      switch (v) {
        case CURL_HTTP_VERSION_1_0: version = "HTTP/1.0"; break;
        case CURL_HTTP_VERSION_2_0: version = "HTTP/2"; break;
        case CURL_HTTP_VERSION_3: version = "HTTP/3"; break;
        default: version = "HTTP/1.1"; break;
      }
    }
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
      std::string addr = ip;
      remote_addr = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
    }
  }

  void wire(const std::shared_ptr<Exchange>& self) {
    transfer->on_header = [this](const char* data, size_t size) {
      if (head_done) return true;  // trailers
      if (response.read_line(std::string_view(data, size))) {
        head_done = true;
        capture_peer();
        head.set(true);
      }
      return true;
    };
    transfer->on_data = [this](const char* data, size_t size) {
      if (size > kMaxResponseBody - body.size()) {
        body_too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    };
    // The transfer's callbacks keep the exchange alive until it ends.
    auto keep = self;
    transfer->on_done = [keep](CURLcode code, const std::string& error) {
      keep->head.set(false);
      keep->done.set(Done{code, error});
    };
  }
};

std::vector<std::string> header_values(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == name) out.push_back(v);
  return out;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

// ---- the send task -------------------------------------------------------------------

SendTask::SendTask(WireRequest request, std::shared_ptr<HttpState> state, std::function<void(Outcome)> on_outcome)
    : request_(std::move(request)), state_(std::move(state)), on_outcome_(std::move(on_outcome)) {}

void SendTask::deliver(Outcome outcome) {
  if (delivered_.exchange(true)) return;
  auto handler = std::move(on_outcome_);
  if (handler) handler(std::move(outcome));
}

void SendTask::start() {
  auto self = shared_from_this();
  boost::asio::co_spawn(Runtime::current().executor(), run(), [self](std::exception_ptr ep) {
    if (ep) self->finish(Fault{});
  });
}

void SendTask::abort() {
  std::shared_ptr<HttpTransfer> transfer;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || aborted_) return;
    aborted_ = true;
    transfer = std::move(current_);
  }
  if (transfer) CurlTransport::instance().cancel(transfer);
  deliver(Aborted{});
}

bool SendTask::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

bool SendTask::enter(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  current_ = std::move(transfer);
  return true;
}

void SendTask::finish(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (aborted_ || finished_) return;
    finished_ = true;
    current_.reset();
  }
  deliver(std::move(outcome));
}

boost::asio::awaitable<void> SendTask::run() {
  auto result = co_await send();
  if (aborted()) co_return;
  if (auto* r = std::get_if<WireResponse>(&result)) {
    finish(std::move(*r));
  } else {
    finish(std::get<SendError>(std::move(result)));
  }
}

boost::asio::awaitable<std::variant<WireResponse, SendError>> SendTask::send() {
  using clock = std::chrono::steady_clock;
  const WireRequest& req = request_;
  HttpState& state = *state_;
  const auto started = clock::now();

  auto client_or = state.clients.client_for(req);
  if (auto* e = std::get_if<SendError>(&client_or)) co_return *e;
  std::shared_ptr<const HttpClient> client = std::get<std::shared_ptr<const HttpClient>>(client_or);

  std::string error;
  auto parsed = ParsedUrl::parse(req.url, error);
  if (!parsed) co_return SendError{"invalid_request", "Invalid URL '" + req.url + "': " + error};
  if (!is_method_token(req.method)) co_return SendError{"invalid_request", "Invalid HTTP method '" + req.method + "'"};

  ParsedUrl url = *parsed;
  std::string method = req.method;
  WireBody body = req.body;
  StringPairs headers = req.headers;
  std::vector<std::string> redirects;

  for (;;) {
    const std::string url_text = url.text();
    StringPairs extra;
    if (req.send_cookies) {
      auto cookie = cookie_header_for(state, req.project_id, url_text);
      if (auto* e = std::get_if<SendError>(&cookie)) co_return *e;
      if (!std::get<std::string>(cookie).empty()) extra.emplace_back("Cookie", std::get<std::string>(cookie));
    }

    auto built = co_await build_request_body(body);
    if (aborted()) co_return SendError{"cancelled", "Request cancelled"};
    if (auto* e = std::get_if<SendError>(&built)) co_return *e;

    // Requests that cannot be built fail when they would be sent.
    const std::string scheme = url.scheme();
    if (scheme != "http" && scheme != "https") {
      ClientFailure f;
      f.text = "cannot build request for " + url_text;
      f.causes = {"URL scheme is not allowed"};
      f.category = ClientFailure::Category::Build;
      co_return classify_send_error(f);
    }
    if (auto bad = header_rule_violation(headers)) {
      ClientFailure f;
      f.text = "cannot build request for " + url_text;
      f.causes = {*bad};
      f.category = ClientFailure::Category::Build;
      co_return classify_send_error(f);
    }

    auto ex = std::make_shared<Exchange>();
    ex->wire(ex);
    prepare_transfer(*ex->transfer, client, method, url, headers, extra, std::get<BuiltBody>(built), req.timeout_ms);
    if (!enter(ex->transfer)) {
      ex->transfer->on_done = nullptr;  // never started: nothing will end it
      co_return SendError{"cancelled", "Request cancelled"};
    }
    CurlTransport::instance().start(ex->transfer);

    bool head = co_await ex->head.wait();
    if (aborted()) co_return SendError{"cancelled", "Request cancelled"};
    if (!head) {
      Done d = co_await ex->done.wait();
      if (d.code != CURLE_OK) co_return classify_send_error(describe_transport_failure(d.code, d.error, url_text, false));
      // A transfer that ended cleanly without a final head.
      co_return classify_send_error(describe_transport_failure(CURLE_GOT_NOTHING, "", url_text, false));
    }

    std::vector<std::string> set_cookies;
    for (auto& v : header_values(ex->response.headers, "set-cookie"))
      if (printable_ascii(v)) set_cookies.push_back(std::move(v));
    if (req.store_cookies) {
      if (auto e = store_set_cookies(state, req.project_id, url_text, set_cookies)) {
        CurlTransport::instance().cancel(ex->transfer);
        co_return *e;
      }
    }

    // Redirect decision.
    // The first Location value counts, and only when it is printable.
    std::optional<std::string> location;
    if (auto values = header_values(ex->response.headers, "location"); !values.empty() && printable_ascii(values.front()))
      location = values.front();
    bool follow = ex->response.status >= 300 && ex->response.status <= 399 && location && req.follow_redirects;
    if (follow) {
      if (redirects.size() >= req.max_redirects) {
        CurlTransport::instance().cancel(ex->transfer);
        co_return SendError{"redirect", "Too many redirects (limit " + std::to_string(req.max_redirects) + ")"};
      }
      auto target = url.resolve(*location, error);
      if (!target) {
        CurlTransport::instance().cancel(ex->transfer);
        co_return SendError{"invalid_request", "Invalid redirect target '" + *location + "': " + error};
      }
      bool stop = false;
      if (!url.same_origin(*target)) {
        if (ex->response.status == 307 || ex->response.status == 308) {
          stop = true;
        } else {
          headers.erase(std::remove_if(headers.begin(), headers.end(),
                                       [](const auto& h) { return is_sensitive_header(h.first); }),
                        headers.end());
        }
      }
      if (!stop) {
        CurlTransport::instance().cancel(ex->transfer);
        url = *target;
        if ((ex->response.status == 301 || ex->response.status == 302 || ex->response.status == 303) && method != "HEAD") {
          method = "GET";
          body = WireBody{};
          headers.erase(std::remove_if(headers.begin(), headers.end(),
                                       [](const auto& h) { return !keeps_header_after_method_change(h.first); }),
                        headers.end());
        }
        redirects.push_back(url.text());
        continue;
      }
    }

    // The final response.
    WireResponse resp;
    const auto head_at = clock::now();
    resp.id = req.id;
    resp.status = ex->response.status;
    resp.http_version = ex->version;
    resp.remote_addr = ex->remote_addr;
    resp.headers = response_header_pairs(ex->response.headers);
    resp.cookies = response_cookie_records(set_cookies);
    auto ct = header_values(ex->response.headers, "content-type");
    if (!ct.empty() && printable_ascii(ct.front())) resp.content_type = ct.front();

    const auto body_started = clock::now();
    Done d = co_await ex->done.wait();
    if (aborted()) co_return SendError{"cancelled", "Request cancelled"};
    auto body_failure = [&](std::vector<std::string> causes) {
      ClientFailure f;
      f.text = "request to " + url_text + " failed";
      f.causes = std::move(causes);
      f.category = ClientFailure::Category::Body;
      return classify_send_error(f);
    };
    if (ex->body_too_large) co_return body_failure({body_limit_text("response body", kMaxResponseBody)});
    if (d.code != CURLE_OK) co_return classify_send_error(describe_transport_failure(d.code, d.error, url_text, true));
    std::string bytes = std::move(ex->body);
    if (!decode_content(bytes, header_values(ex->response.headers, "content-encoding"), error))
      co_return body_failure({"error decoding response body", error});
    const auto body_ended = clock::now();

    Rendering r = render_body(bytes, resp.content_type, false);
    if (r.textual)
      resp.body_text = std::move(r.text);
    else
      resp.body_base64 = std::move(r.text);
    resp.truncated = r.truncated;
    resp.body_size = bytes.size();
    resp.url = url_text;
    resp.redirects = std::move(redirects);
    resp.timing.ttfb_ms = ms_between(started, head_at);
    resp.timing.download_ms = ms_between(body_started, body_ended);
    resp.timing.total_ms = ms_between(started, body_ended);

    // The body goes into the cache only when the send is not aborted by now.
    {
      std::lock_guard lock(mutex_);
      if (aborted_) co_return SendError{"cancelled", "Request cancelled"};
      finished_ = true;
      current_.reset();
      state.bodies.store(req.id, std::move(bytes), resp.content_type);
    }
    deliver(std::move(resp));
    co_return SendError{"delivered", ""};  // already answered; finish() ignores it
  }
}

}  // namespace velkin
