/*
 * Checks the method and headers of a request and loads one transfer with what libcurl needs to
 * send it. SendTask::send calls header_rule_violation first and prepare_transfer after it, once
 * for each hop of a redirect chain. Data that libcurl reads by pointer is handed to the transfer's
 * keep, so that it outlives the call.
 */
#include "http/request_setup.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace velkin {

bool is_method_token(std::string_view method) { return is_http_token(method); }

std::optional<std::string> header_rule_violation(const StringPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_http_token(name)) return "invalid header name '" + lossy_utf8(name) + "'";
    // Refuses control characters other than tab, CR and LF among them, which would otherwise break
    // up the header line. Bytes from 128 up pass, and unsigned char keeps them from comparing
    // below 32.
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

void prepare_transfer(HttpTransfer& t, const std::shared_ptr<const HttpClient>& client_ptr, const std::string& method,
                      const ParsedUrl& url, const StringPairs& headers, const StringPairs& extra_headers,
                      const BuiltBody& body, uint64_t timeout_ms) {
  CURL* e = t.easy();
  const HttpClient& client = *client_ptr;
  t.keep(std::shared_ptr<const void>(client_ptr));  // the CA roots are used in place
  curl_easy_setopt(e, CURLOPT_URL, t.keep(url.text()).c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // SendTask::send follows redirects itself, so that it can apply cookies, the redirect limit and
  // the origin check to each hop.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // The body arrives still compressed and decode_content undoes the codings later; libcurl removes
  // only the transfer coding, such as chunked.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // Keeps the headers of a proxy's CONNECT answer from being mixed with those of the real
  // response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Zero sets no limit, and the clamp keeps the value within a long.
  if (timeout_ms > 0) t.set_time_limit(std::chrono::milliseconds(std::min<uint64_t>(timeout_ms, LONG_MAX)));

  // TLS: verification, roots.
  long verify = client.verify_tls ? 1L : 0L;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, client.verify_tls ? 2L : 0L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, client.verify_tls ? 2L : 0L);
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  const char* cert_dir = std::getenv("SSL_CERT_DIR");
  if (!client.ca_bundle.empty()) {
    // CURL_BLOB_NOCOPY makes libcurl read the bundle in place. The client's bundle takes the place
    // of SSL_CERT_FILE, while SSL_CERT_DIR below applies in both cases.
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
    // The explicit size lets a body hold NUL bytes. libcurl does not copy CURLOPT_POSTFIELDS,
    // hence the kept copy.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.keep(body.bytes).data());
    // Setting a body makes libcurl send a POST; for another method, GET included, this only
    // replaces the name on the request line.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.keep(method).c_str());
  } else if (body.kind == BuiltBody::Kind::Multipart) {
    curl_mime* mime = curl_mime_init(e);
    for (const auto& p : body.parts) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      // curl_mime_data copies its input, so the parts need not outlive this call; the mime itself
      // must, until the transfer is over.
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
  // Without this, libcurl may send "Expect: 100-continue" with a larger body and wait for an
  // interim answer first.
  if (!has_header(headers, "expect")) list = curl_slist_append(list, "Expect:");
  if (!head && !has_header(headers, "content-type")) {
    // Nothing is added for multipart, as libcurl writes that header with the boundary it made. For
    // plain bytes libcurl would announce application/x-www-form-urlencoded, which the bare
    // "Content-Type:" removes.
    if (body.content_type)
      add("Content-Type", *body.content_type);
    else if (body.kind == BuiltBody::Kind::Bytes)
      list = curl_slist_append(list, "Content-Type:");
  }
  // libcurl stores the pointer and not a copy, so the list must not be freed here.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  t.keep(list);
}

}  // namespace velkin
