// The params of ws.connect and the opening handshake's plan: the request's
// URL parts and headers, the Sec-WebSocket-Accept check and the TLS context.
#include "ws/ws_handshake.hpp"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <boost/beast/core/string.hpp>

#include <memory>

#include "base/ascii.hpp"
#include "dispatch/record_reader.hpp"
#include "http/render.hpp"
#include "ws/ws_connection.hpp"

namespace velkin {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// ---- handshake request --------------------------------------------------------

bool valid_header_value(std::string_view value) {
  // Tab passes and so does each byte from 0x80 up, while CR and LF fail, so a value cannot start a
  // new header line. The loop variable must be unsigned: as a signed char, a UTF-8 byte would be
  // negative and count as below 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Sets name to value: the first header of that name (any case) takes the new
// name and value, every other one goes; appended when there is none.
void replace_header(StringPairs& headers, const std::string& name, const std::string& value) {
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!iequals(it->first, name)) {
      ++it;
    } else if (!placed) {
      *it = {name, value};
      placed = true;
      ++it;
    } else {
      // erase already returns the next element, so this branch must not advance the iterator
      // itself.
      it = headers.erase(it);
    }
  }
  if (!placed) headers.emplace_back(name, value);
}

// An absent part and a failed lookup both come back as an empty string; a caller that has to tell
// them apart passes rc_out.
std::string url_part(CURLU* u, CURLUPart part, CURLUcode* rc_out = nullptr) {
  char* v = nullptr;
  CURLUcode rc = curl_url_get(u, part, &v, 0);
  if (rc_out) *rc_out = rc;
  // The text is copied before curl_free releases libcurl's buffer.
  std::string out = (rc == CURLUE_OK && v) ? v : "";
  curl_free(v);
  return out;
}

}  // namespace

// ---- TLS ----------------------------------------------------------------------

net::ssl::context& tls_context() {
  // Built on the first call and then shared by the TLS connections, so a change made to it later
  // would reach them all. It checks the certificate chain; the expected host name or IP address is
  // set per connection in WsTask::handshake.
  static net::ssl::context ctx = [] {
    net::ssl::context c(net::ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(net::ssl::verify_peer);
    return c;
  }();
  return ctx;
}

// ---- opening handshake ------------------------------------------------------

std::string accept_for(std::string_view key) {
  std::string text(key);
  // The fixed GUID that RFC 6455 appends to the key. The hash covers the key's base64 text as
  // sent, not the 16 bytes it encodes.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Whole elements are compared, never substrings. For "keep-alive, Upgrade" and the token
    // "upgrade", the first pass sees "keep-alive" and the second trims " Upgrade" and matches.
    // Without a comma, substr takes the rest of the list.
    if (iequals(trim_blank(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// ---- params and plan ------------------------------------------------------------

WsConnect read_ws_connect(const json& v) {
  WsConnect c;
  into_params_error(read_record(v, "WsConnect",
                                {record_field("id", Presence::Required, c.id, read_string_value),
                                 record_field("url", Presence::Required, c.url, read_string_value),
                                 record_field("headers", Presence::Defaulted, c.headers, try_read_string_pairs),
                                 record_field("protocols", Presence::Defaulted, c.protocols, read_string_list),
                                 record_field("verifyTls", Presence::Defaulted, c.verify_tls, read_bool_value)}));
  return c;
}

WsHandshakePlan plan_ws_handshake(const WsConnect& params, const std::string& key) {
  WsHandshakePlan plan;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  // The flag lets libcurl parse schemes it does not support itself, so an unknown scheme passes
  // here too and open_ws_connection turns it down.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, params.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw AppError("invalid_params", "Invalid WebSocket URL: " + std::string(curl_url_strerror(rc)));
  // Host names compare without regard to case; the request carries them in
  // lower case.
  std::string host = ascii_lower(url_part(u.get(), CURLUPART_HOST, &rc));
  if (host.empty()) {
    // A parse that succeeds but yields an empty host leaves rc at CURLUE_OK, whose text would not
    // describe an error, so CURLUE_NO_HOST stands in.
    throw AppError("invalid_params",
                   "Invalid WebSocket URL: " + std::string(curl_url_strerror(rc == CURLUE_OK ? CURLUE_NO_HOST : rc)));
  }
  plan.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME));
  std::string written_port = url_part(u.get(), CURLUPART_PORT);
  plan.port = !written_port.empty() ? written_port : plan.scheme == "wss" ? "443" : "80";
  // "[::1]" becomes "::1" for lookup and TLS, while the Host header below keeps the brackets.
  plan.host = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  plan.target = url_part(u.get(), CURLUPART_PATH);
  if (plan.target.empty()) plan.target = "/";
  CURLUcode qrc;
  std::string query = url_part(u.get(), CURLUPART_QUERY, &qrc);
  // Path "/chat" and query "x=1" give "/chat?x=1". The return code decides, not the text, so a URL
  // without a query gets no stray "?".
  if (qrc == CURLUE_OK) plan.target += "?" + query;

  plan.headers = {{"Host", written_port.empty() ? host : host + ":" + written_port},
                  {"Connection", "Upgrade"},
                  {"Upgrade", "websocket"},
                  {"Sec-WebSocket-Version", "13"},
                  {"Sec-WebSocket-Key", key}};
  for (const auto& [name, value] : params.headers) {
    if (!is_http_token(name))
      throw AppError("invalid_params", "Bad header name '" + name + "': invalid HTTP header name");
    if (!valid_header_value(value))
      throw AppError("invalid_params", "Bad value for '" + name + "': failed to parse header value");
    // A caller's header takes over the default's place in the order, and of two with the same name
    // the last wins. Overriding Host changes only the header sent: plan.host and plan.port still
    // decide where to connect.
    replace_header(plan.headers, name, value);
    // Left false, this makes WsTask::handshake draw a random key while it builds the request.
    if (iequals(name, "sec-websocket-key")) plan.key_given = true;
  }
  if (!params.protocols.empty()) {
    std::string joined;
    for (const auto& p : params.protocols) {
      if (!joined.empty()) joined += ", ";
      joined += p;
    }
    if (!valid_header_value(joined)) throw AppError("invalid_params", "failed to parse header value");
    // The protocols list wins over a header of this name given among the caller's headers. The
    // copy in plan.protocols is what the server's choice is later checked against.
    replace_header(plan.headers, "sec-websocket-protocol", joined);
    plan.protocols = params.protocols;
  }
  return plan;
}

}  // namespace velkin
