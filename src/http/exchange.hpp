#pragma once
// One hop of a send on the transport: the state the transfer's callbacks
// fill (final head, peer, body within the limit, end), and how a transport
// failure is described.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/response_head.hpp"
#include "http/one_shot.hpp"
#include "http/render.hpp"
#include "http/transport.hpp"

namespace velkin {

// How a transfer ended.
struct TransferEnd {
  CURLcode code = CURLE_OK;
  std::string error;
};

// The state of one hop, filled on the transport's strand.
struct Exchange {
  std::shared_ptr<HttpTransfer> transfer = std::make_shared<HttpTransfer>();
  OneShot<bool> head;  // true: the final head is in; false: the transfer ended first
  OneShot<TransferEnd> done;
  // Written on the transport's strand until `head` is set.
  bool head_done = false;
  ResponseHead response;
  std::string version = "HTTP/1.1";
  std::optional<std::string> remote_addr;
  // Written on the transport's strand until `done` is set.
  std::string body;
  bool body_too_large = false;  // the transfer was stopped at kMaxResponseBody

  // Sets the transfer's callbacks; they keep `self` alive until it ends.
  void wire(const std::shared_ptr<Exchange>& self);

 private:
  // The HTTP version and peer address, once the final head is in.
  void capture_peer();
};

// The values of every header named `name` (lower case), in order.
std::vector<std::string> header_values(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name);

// Describes a transport failure for classify_send_error.
ClientFailure describe_transport_failure(CURLcode code, const std::string& error, const std::string& url,
                                         bool head_received);

}  // namespace velkin
