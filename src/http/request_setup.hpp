#pragma once
// Setting up one request on a transfer: the header rule, the default
// headers, and the client settings (TLS, CA roots, proxy, protocols).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/params.hpp"
#include "http/http_state.hpp"
#include "http/parsed_url.hpp"
#include "http/request_body.hpp"
#include "http/transport.hpp"

namespace velkin {

constexpr const char* kUserAgent = "Velkin/0.1.5";
constexpr const char* kAcceptEncoding = "gzip,deflate,br";

// A method name that is an HTTP token.
bool is_method_token(std::string_view method);
// The name of the first header that breaks the header rule, with the reason;
// none when every pair may be sent.
std::optional<std::string> header_rule_violation(const StringPairs& headers);
bool has_header(const StringPairs& headers, std::string_view name);

// Sets method, URL, client settings (TLS, CA, proxy, protocols), time limit,
// headers (the request's pairs, then extra pairs such as Cookie, then the
// default headers) and body on a transfer. Headers must already satisfy the
// header rule.
void prepare_transfer(HttpTransfer& t, const std::shared_ptr<const HttpClient>& client, const std::string& method,
                      const ParsedUrl& url, const StringPairs& headers, const StringPairs& extra_headers,
                      const BuiltBody& body, uint64_t timeout_ms);

}  // namespace velkin
