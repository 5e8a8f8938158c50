/*
 * Performs a single blocking request with a fresh libcurl handle and returns the status and the
 * body held in memory. The body arrives piecewise through on_data, which enforces the caller's
 * size limit. Transport failures are thrown, while an HTTP error status such as 404 is returned
 * for the caller to judge.
 */
#include "lib/web_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/app_error.hpp"

namespace velkin {

namespace {

struct Sink {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
};

// libcurl takes a return value smaller than the chunk as a write failure and aborts the transfer;
// too_large records why. A body of exactly `limit` bytes is still accepted.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

WebResponse web_fetch(const WebRequest& request) {
  static std::once_flag once;
  // Global set-up must run once even when several threads make their first request together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) throw AppError("network", "cannot start a web request");
  CURL* c = easy.get();
  Sink sink;
  sink.limit = request.max_body;
  // libcurl writes here during the transfer. It starts empty so that the code below can tell
  // whether a detailed text was given.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A form post is not redirected; a 3xx answer then comes back as the response's status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.form ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Velkin/" VELKIN_VERSION);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    // A failed append leaves the earlier list untouched and still without an owner, so it is freed
    // by hand.
    if (!next) {
      curl_slist_free_all(list);
      throw AppError("network", "cannot start a web request");
    }
    list = next;
  }
  // libcurl does not copy the header list, so it has to live until the transfer ends. Being
  // declared after `easy`, the list and the form are released before the handle.
  std::unique_ptr<curl_slist, ListFree> headers(list);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  std::unique_ptr<curl_mime, MimeFree> mime;
  if (request.form) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : *request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      // The explicit size lets file bytes containing NULs through whole.
      curl_mime_data(p, part.value.data(), part.value.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  }
  CURLcode rc = curl_easy_perform(c);
  // Must come before the test of rc, which would otherwise report the deliberate abort as a plain
  // write error.
  if (sink.too_large)
    throw AppError("network",
                   "the answer from " + request.url + " is larger than " + std::to_string(request.max_body) + " bytes");
  if (rc != CURLE_OK) throw AppError("network", error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  WebResponse out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(sink.body);
  return out;
}

}  // namespace velkin
