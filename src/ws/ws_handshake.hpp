#pragma once
// The opening handshake's pieces shared by the connection: the
// Sec-WebSocket-Accept check, header token lists and the TLS client context.
#include <boost/asio/ssl/context.hpp>

#include <string>
#include <string_view>

namespace velkin {

// The Sec-WebSocket-Accept value that answers a key.
std::string accept_for(std::string_view key);

// Whether a comma-separated header value holds token (any case).
bool has_token(std::string_view list, std::string_view token);

// The system's roots only (SSL_CERT_FILE and SSL_CERT_DIR apply).
boost::asio::ssl::context& tls_context();

}  // namespace velkin
