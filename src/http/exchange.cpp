/*
 * Turns the transfer's callbacks into two one-time signals, `head` and `done`, that a coroutine
 * can wait on. Header lines feed the response parser until the final head is complete, body bytes
 * collect up to a limit, and the end of the transfer settles whichever signal is still open. The
 * free functions then read header values out of a response and turn a curl result code into a
 * failure record.
 */
#include "http/exchange.hpp"

#include "base/ascii.hpp"
#include "http/response_decode.hpp"

namespace velkin {

// Both lookups are best effort: if curl gives no answer, `version` keeps its default and
// `remote_addr` stays unset.
void Exchange::capture_peer() {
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
    // An IPv6 address contains colons itself, so it is bracketed to keep the port distinguishable.
    remote_addr = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
  }
}

void Exchange::wire(const std::shared_ptr<Exchange>& self) {
  transfer->on_header = [this](const char* data, size_t size) {
    if (head_done) return true;  // trailers
    if (response.read_line(std::string_view(data, size))) {
      head_done = true;
      // Must come before the signal: a waiter may read the version and address as soon as `head`
      // is set.
      capture_peer();
      head.set(true);
    }
    return true;
  };
  transfer->on_data = [this](const char* data, size_t size) {
    // Subtracting avoids overflow in the sum, as body.size() never exceeds the limit. A chunk that
    // exactly fills the remaining room is kept; a larger one is dropped whole.
    if (size > kMaxResponseBody - body.size()) {
      body_too_large = true;
      return false;
    }
    body.append(data, size);
    return true;
  };
  // The transfer's callbacks keep the exchange alive until it ends.
  transfer->on_done = [keep = self](CURLcode code, const std::string& error) {
    // Has no effect if the head already arrived, since the first value wins; otherwise it releases
    // a waiter that would never get a head.
    keep->head.set(false);
    keep->done.set(TransferEnd{code, error});
  };
}

std::vector<std::string> header_values(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  std::vector<std::string> out;
  // Only the header's own name is lowered here, so a `name` containing capitals matches nothing.
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == name) out.push_back(v);
  return out;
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
    case CURLE_OPERATION_TIMEDOUT: f.timeout = true; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: f.category = ClientFailure::Category::Build; break;
    case CURLE_TOO_MANY_REDIRECTS: f.category = ClientFailure::Category::Redirect; break;
    case CURLE_BAD_CONTENT_ENCODING: f.category = ClientFailure::Category::Body; break;
    default:
      // An unlisted code counts as a body failure only after the head arrived; before that the
      // category keeps its default.
      if (head_received) f.category = ClientFailure::Category::Body;
      break;
  }
  f.causes.push_back(curl_easy_strerror(code));
  // Causes run from general to specific: an unresolved host gives "dns lookup failed", curl's text
  // for the code, then the transfer's message unless that is empty or repeats curl's text.
  if (!error.empty() && error != f.causes.back()) f.causes.push_back(error);
  return f;
}

}  // namespace velkin
