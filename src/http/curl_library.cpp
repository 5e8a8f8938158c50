// The libcurl functions the engine calls, defined here and forwarded to
// libcurl, which is opened on the first call instead of when the program
// starts (see base/lazy_library.hpp). Calling code includes <curl/curl.h> as
// usual and is unaware of the indirection.
//
// - The first call opens the library and runs curl_global_init once.
// - A call that creates something (an easy or multi handle, a URL handle, a
//   header list) or curl_global_init throws AppError "internal" when the
//   library cannot be loaded. Every other function needs something created
//   first, so it only ever meets a loaded library; should it not, it fails
//   the way libcurl fails on a bad argument, without throwing.
// - The variadic setters read their argument by the option's type class,
//   the way libcurl itself reads it, and pass it on with that type.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "base/app_error.hpp"
#include "base/lazy_library.hpp"

#ifndef VELKIN_LIBCURL_SONAME
#error "VELKIN_LIBCURL_SONAME must name the libcurl the build was made against"
#endif

namespace velkin {
namespace {

// clang-format off
#define VELKIN_CURL_FUNCTIONS(X) \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_perform) \
  X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(multi_init) X(multi_setopt) \
  X(multi_add_handle) X(multi_remove_handle) X(multi_socket_action) X(multi_info_read) X(slist_append) \
  X(slist_free_all) X(free) X(url) X(url_cleanup) X(url_dup) \
  X(url_get) X(url_set) X(url_strerror) X(mime_init) X(mime_free) \
  X(mime_addpart) X(mime_name) X(mime_filename) X(mime_type) X(mime_data)
// clang-format on

struct CurlApi {
#define VELKIN_CURL_MEMBER(name) decltype(&::curl_##name) name;
  VELKIN_CURL_FUNCTIONS(VELKIN_CURL_MEMBER)
#undef VELKIN_CURL_MEMBER
  CURLcode init_result;
};

LazyLibrary& library() {
#define VELKIN_CURL_NAME(name) "curl_" #name,
  static LazyLibrary lib("libcurl", VELKIN_LIBCURL_SONAME, {VELKIN_CURL_FUNCTIONS(VELKIN_CURL_NAME)});
#undef VELKIN_CURL_NAME
  return lib;
}

// The functions, or nullptr when libcurl cannot be loaded.
const CurlApi* loaded() noexcept {
  static const CurlApi* const api = []() -> const CurlApi* {
    void* const* at = library().resolve();
    if (!at) return nullptr;
    static CurlApi table;
    size_t i = 0;
#define VELKIN_CURL_ASSIGN(name) table.name = reinterpret_cast<decltype(table.name)>(at[i++]);
    VELKIN_CURL_FUNCTIONS(VELKIN_CURL_ASSIGN)
#undef VELKIN_CURL_ASSIGN
    table.init_result = table.global_init(CURL_GLOBAL_ALL);
    return &table;
  }();
  return api;
}

const CurlApi& required() {
  if (const CurlApi* api = loaded()) return *api;
  library().require();  // throws with the loader's reason
  throw AppError("internal", "libcurl cannot be loaded");
}

// An option's argument as the option's type class says it was passed.
template <class Set, class Handle, class Option>
auto forward_option(Set set, Handle* h, Option option, va_list args) {
  const long kind = static_cast<long>(option) / 10000 * 10000;
  if (kind == CURLOPTTYPE_LONG) return set(h, option, va_arg(args, long));
  if (kind == CURLOPTTYPE_OFF_T) return set(h, option, va_arg(args, curl_off_t));
  return set(h, option, va_arg(args, void*));  // object, function or blob pointer
}

}  // namespace
}  // namespace velkin

using velkin::loaded;
using velkin::required;

extern "C" {

CURLcode curl_global_init(long /*flags*/) { return required().init_result; }

CURL* curl_easy_init() { return required().easy_init(); }
void curl_easy_cleanup(CURL* h) {
  if (auto* api = loaded()) api->easy_cleanup(h);
}
void curl_easy_reset(CURL* h) {
  if (auto* api = loaded()) api->easy_reset(h);
}
CURLcode curl_easy_perform(CURL* h) {
  auto* api = loaded();
  return api ? api->easy_perform(h) : CURLE_FAILED_INIT;
}
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  auto* api = loaded();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc = velkin::forward_option(api->easy_setopt, h, option, args);
  va_end(args);
  return rc;
}
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  auto* api = loaded();
  if (!api) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every kind of information is written through a pointer
  va_end(args);
  return api->easy_getinfo(h, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
  auto* api = loaded();
  return api ? api->easy_strerror(code) : "libcurl cannot be loaded";
}

CURLM* curl_multi_init() { return required().multi_init(); }
CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  auto* api = loaded();
  if (!api) return CURLM_BAD_HANDLE;
  va_list args;
  va_start(args, option);
  CURLMcode rc = velkin::forward_option(api->multi_setopt, m, option, args);
  va_end(args);
  return rc;
}
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  auto* api = loaded();
  return api ? api->multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  auto* api = loaded();
  return api ? api->multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_socket_action(CURLM* m, curl_socket_t s, int ev_bitmask, int* running_handles) {
  auto* api = loaded();
  return api ? api->multi_socket_action(m, s, ev_bitmask, running_handles) : CURLM_BAD_HANDLE;
}
CURLMsg* curl_multi_info_read(CURLM* m, int* msgs_in_queue) {
  auto* api = loaded();
  return api ? api->multi_info_read(m, msgs_in_queue) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) { return required().slist_append(list, text); }
void curl_slist_free_all(curl_slist* list) {
  if (auto* api = loaded()) api->slist_free_all(list);
}
void curl_free(void* p) {
  if (auto* api = loaded()) api->free(p);
}

CURLU* curl_url() { return required().url(); }
void curl_url_cleanup(CURLU* u) {
  if (auto* api = loaded()) api->url_cleanup(u);
}
CURLU* curl_url_dup(CURLU* u) {
  auto* api = loaded();
  return api ? api->url_dup(u) : nullptr;
}
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  auto* api = loaded();
  return api ? api->url_get(u, what, part, flags) : CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  auto* api = loaded();
  return api ? api->url_set(u, what, part, flags) : CURLUE_BAD_HANDLE;
}
const char* curl_url_strerror(CURLUcode code) {
  auto* api = loaded();
  return api ? api->url_strerror(code) : "libcurl cannot be loaded";
}

curl_mime* curl_mime_init(CURL* h) {
  auto* api = loaded();
  return api ? api->mime_init(h) : nullptr;
}
void curl_mime_free(curl_mime* mime) {
  if (auto* api = loaded()) api->mime_free(mime);
}
curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  auto* api = loaded();
  return api ? api->mime_addpart(mime) : nullptr;
}
CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  auto* api = loaded();
  return api ? api->mime_name(part, name) : CURLE_FAILED_INIT;
}
CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  auto* api = loaded();
  return api ? api->mime_filename(part, filename) : CURLE_FAILED_INIT;
}
CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
  auto* api = loaded();
  return api ? api->mime_type(part, mimetype) : CURLE_FAILED_INIT;
}
CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t datasize) {
  auto* api = loaded();
  return api ? api->mime_data(part, data, datasize) : CURLE_FAILED_INIT;
}

}  // extern "C"
