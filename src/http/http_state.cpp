/*
 * Keeps what sends share between calls: clients reused by their TLS and proxy settings, handles
 * for aborting running sends, and recent response bodies. Each of the three classes guards its
 * container with its own mutex and does slow or re-entrant work, such as reading files, aborting a
 * task or rendering a body, after releasing it. The helpers at the top check CA files and proxy
 * addresses before a client is built from them, so a bad setting comes back as a send error and is
 * not cached.
 */
#include "http/http_state.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dispatch/fs_text.hpp"
#include "base/result.hpp"
#include "http/render.hpp"

namespace velkin {

namespace {

// Reads a whole file; on failure the system's error text.
Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed{os_error_text(errno)};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return Failed{os_error_text(err)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Checks that the text holds PEM certificates that the TLS layer accepts.
Status<> check_pem_certificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  // OpenSSL's error queue belongs to the thread, so an entry left by earlier work would otherwise
  // be taken for a fault in this file.
  ERR_clear_error();
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) break;
    X509_free(cert);
    ++count;
  }
  // The loop ends on both a clean end of input and a malformed certificate; the last queued error
  // tells them apart. "No start line" is accepted only after at least one certificate, so a file
  // of plain text fails here with OpenSSL's message.
  unsigned long err = ERR_peek_last_error();
  BIO_free(bio);
  // Running out of input after the last certificate is the normal end.
  if (err && !(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE && count > 0)) {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    ERR_clear_error();
    return Failed{std::string("invalid CA certificate: ") + buf};
  }
  ERR_clear_error();
  // Covers a parse that stopped without queuing an error and without yielding a certificate.
  if (count == 0) return Failed{"no certificate found in the CA file"};
  return Ok{};
}

// The roots the system trusts, as PEM text (empty when they cannot be read).
std::string system_roots() {
  const char* env = std::getenv("SSL_CERT_FILE");
  // An empty SSL_CERT_FILE counts as unset and falls back to OpenSSL's default path.
  std::string path = env && *env ? env : X509_get_default_cert_file();
  auto text = read_whole_file(path);
  return text ? std::move(text).value() : std::string();
}

// Success when the URL parses and names a host; else the parser's text.
Status<> has_host(const std::string& url) {
  CURLU* u = curl_url();
  // The flag admits schemes that curl has no transfer handler for, so socks addresses can be
  // parsed too; the caller checks the scheme itself.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  Status<> result = Ok{};
  if (rc != CURLUE_OK) {
    result = Failed{std::string(curl_url_strerror(rc))};
  } else {
    char* host = nullptr;
    if (!(curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host))
      result = Failed{"No host part in the URL"};
    curl_free(host);
  }
  curl_url_cleanup(u);
  return result;
}

std::string scheme_of(const std::string& url) {
  size_t colon = url.find("://");
  std::string s = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

std::string ClientCache::key_for(const WireRequest& r) {
  return std::string(r.verify_tls ? "true" : "false") + "|" + r.ca_cert_path.value_or("") + "|" +
         r.proxy_url.value_or("");
}

size_t ClientCache::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

// The lock is held for the lookup and again for the insert, but not while files are read. Two
// threads may therefore build the same key at once; the later insert replaces the earlier, and
// both callers hold a usable client. Failures are not stored, so the next request tries again.
std::variant<std::shared_ptr<const HttpClient>, SendError> ClientCache::client_for(const WireRequest& r) {
  const std::string key = key_for(r);
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(key);
    if (it != clients_.end()) return it->second;
  }
  auto client = std::make_shared<HttpClient>();
  client->verify_tls = r.verify_tls;
  if (r.ca_cert_path) {
    auto read = read_whole_file(*r.ca_cert_path);
    if (!read)
      return SendError{"invalid_request", "Cannot read CA certificate " + *r.ca_cert_path + ": " + read.error()};
    std::string pem = std::move(read).value();
    if (auto checked = check_pem_certificates(pem); !checked)
      return SendError{"invalid_request", "HTTP client setup failed: " + checked.error()};
    std::string roots = system_roots();
    // Without the newline, the last END line of the roots would run into the first BEGIN line of
    // the added certificates.
    if (!roots.empty() && roots.back() != '\n') roots += '\n';
    client->ca_bundle = roots + pem;
  }
  if (r.proxy_url) {
    std::string proxy = *r.proxy_url;
    // An address without a scheme (or without a host) is tried as an http
    // proxy at that address; a URL that does not parse is refused.
    bool parsed = false;
    if (proxy.find("://") != std::string::npos) {
      auto host = has_host(proxy);
      parsed = host.ok();
      // Compares against the exact text that has_host returns, so the two strings must stay
      // identical. A missing host leads to the second attempt below; another parse error ends
      // here.
      if (!parsed && host.error() != "No host part in the URL")
        return SendError{"invalid_request", "Invalid proxy URL: " + host.error()};
    }
    if (!parsed) {
      proxy = "http://" + *r.proxy_url;
      if (auto host = has_host(proxy); !host) return SendError{"invalid_request", "Invalid proxy URL: " + host.error()};
    }
    const std::string scheme = scheme_of(proxy);
    if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
        scheme != "socks5h")
      return SendError{"invalid_request", "Invalid proxy URL: unsupported proxy scheme '" + scheme + "'"};
    client->proxy = proxy;
  }
  std::shared_ptr<const HttpClient> built = std::move(client);
  std::lock_guard lock(mutex_);
  clients_[key] = built;
  return built;
}

void InflightRequests::register_send(const std::string& id, std::shared_ptr<AbortHandle> handle) {
  // Declared before the lock so that it is destroyed after the unlock; dropping the last reference
  // then runs the old task's destructor outside the mutex.
  std::shared_ptr<AbortHandle> old;
  std::lock_guard lock(mutex_);
  auto& slot = entries_[id];
  old = std::move(slot);  // dropped, not aborted
  slot = std::move(handle);
}

void InflightRequests::cancel(const std::string& id) {
  std::shared_ptr<AbortHandle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    handle = std::move(it->second);
    entries_.erase(it);
  }
  // Called without the lock, since an aborted send that settles calls `unregister`, which takes
  // the same mutex. The entry is already gone by then, so that call finds nothing to remove.
  handle->abort();
}

void InflightRequests::unregister(const std::string& id, const AbortHandle* task) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // The pointer comparison protects a later send that reused the id: the older task's end leaves
  // the newer entry in place.
  if (it != entries_.end() && it->second.get() == task) entries_.erase(it);
}

bool InflightRequests::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) > 0;
}

// Storing an id again replaces its body and makes it the newest entry. Eviction goes by order of
// storing, as lookups do not move entries.
void BodyCache::store(const std::string& id, std::string bytes, std::optional<std::string> content_type) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::deque<CachedBody> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->id == id) {
      // `total_` must equal the summed sizes of the entries, so it changes with each removal and
      // insertion.
      total_ -= it->bytes->size();
      dropped.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  total_ += shared->size();
  entries_.push_back(CachedBody{id, std::move(shared), std::move(content_type)});
  // Drops the oldest until both limits hold: a 21st entry pushes out the first. A body larger than
  // kMaxBytes by itself empties the cache, itself included.
  while (!entries_.empty() && (entries_.size() > kMaxEntries || total_ > kMaxBytes)) {
    total_ -= entries_.front().bytes->size();
    dropped.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
}

std::optional<CachedBody> BodyCache::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.id == id) return e;
  return std::nullopt;
}

bool BodyCache::contains(const std::string& id) const { return find(id).has_value(); }

std::optional<json> BodyCache::full_body(const std::string& id) const {
  // Works on a copy of the entry, so a concurrent `store` may evict it while the bytes are being
  // rendered.
  std::optional<CachedBody> e = find(id);
  if (!e) return std::nullopt;
  Rendering r = render_body(*e->bytes, e->content_type, true);
  return r.textual ? json{{"text", std::move(r.text)}} : json{{"base64", std::move(r.text)}};
}

void BodyCache::save_to_file(const std::string& id, const std::string& path) const {
  std::optional<CachedBody> e = find(id);
  if (!e) throw AppError("not_found", "response body is no longer cached");
  replace_file_atomic(path, *e->bytes);
}

AppError no_cached_body(const std::string& id) { return AppError("not_found", "no cached body for " + id); }

}  // namespace velkin
