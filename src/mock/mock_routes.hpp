#pragma once
// Mock route records, their compilation into a route table, and the matching
// of one request against a table.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/event_sink.hpp"
#include "base/params.hpp"

namespace velkin {

// One route as the caller sends it.
struct RouteSpec {
  std::string method;
  std::string path;
  uint16_t status = 0;
  StringPairs headers;
  std::optional<std::string> body;
  std::optional<std::string> body_base64;
  std::optional<uint64_t> delay_ms;

  // From an object with these keys (camelCase) or an array of the values in
  // field order. Throws AppError invalid_params with the reader's text.
  static RouteSpec from_json(const json& value);
};

// A list of RouteSpec records (mock_params.cpp).
std::vector<RouteSpec> route_specs_from_json(const json& value);

// Delays are kept below this so that no timer arithmetic overflows.
constexpr std::chrono::milliseconds kMaxRouteDelay{100LL * 366 * 24 * 3600 * 1000};

// One segment of a compiled route path: a literal or a parameter.
struct RouteSegment {
  bool param = false;
  std::string literal;
};

struct MockRoute {
  std::optional<std::string> method;  // none: any method
  std::vector<RouteSegment> segments;
  StringPairs headers;
  std::string body;
  uint16_t status = 0;
  std::optional<std::chrono::milliseconds> delay;
};

using RouteTable = std::vector<MockRoute>;
using RouteTableRef = std::shared_ptr<const RouteTable>;

// Compiles in list order; the first failure is thrown (invalid_params).
RouteTableRef compile_routes(const std::vector<RouteSpec>& specs);
std::vector<RouteSegment> route_path_segments(std::string_view path);
StringPairs route_headers(const StringPairs& pairs);
std::vector<std::string_view> request_path_segments(std::string_view path);

// Standard base64 with padding, strict; nullopt when the text is not that.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The path of a request target without its query: "/" when empty.
std::string_view request_target_path(std::string_view target);

// The index of the best route for a request, or nullopt.
std::optional<size_t> match_route(const RouteTable& table, std::string_view method,
                                  const std::vector<std::string_view>& segments);

// What one running server shares between its request handlers.
class MockServerState {
 public:
  MockServerState(std::string id, std::shared_ptr<EventSink> events, RouteTableRef routes, uint16_t fallback_status);

  const std::string& id() const { return id_; }
  uint16_t fallback_status() const { return fallback_status_; }
  EventSink& events() const { return *events_; }
  // The current table; the read lock is held only to copy the reference.
  RouteTableRef routes() const;
  // Points `held` at the current table unless it already is: a connection
  // keeps its table between requests and looks again only when a newer one
  // has been swapped in (one plain load, no lock, on the common path).
  void refresh(RouteTableRef& held, uint64_t& held_version) const;
  // Swaps in a new table whole; requests already running keep the old one.
  void replace_routes(RouteTableRef table);

 private:
  const std::string id_;
  const std::shared_ptr<EventSink> events_;
  mutable std::shared_mutex routes_lock_;
  RouteTableRef routes_;
  std::atomic<uint64_t> version_{1};  // raised after each swap
  const uint16_t fallback_status_;
};

// The body sent when no route matches a request.
extern const std::string_view kFallbackBody;

// The answer to one request, as the handler chose it. `table` keeps the
// route's headers and body alive while the answer is written.
struct MockAnswer {
  RouteTableRef table;
  std::optional<size_t> matched;
  uint16_t status = 0;
  // The chosen status was 1xx: `status` is the replacement, sent without the
  // route's headers and body.
  bool informational = false;
  std::optional<std::chrono::milliseconds> delay;
  const StringPairs& headers() const;
  std::string_view body() const;
};

// A status that cannot end an HTTP/1.1 exchange (1xx) is answered as this.
constexpr uint16_t kInformationalReplacement = 500;

// Picks the route for one request and reports the hit through the state's
// event sink. `method` and `target` are as received on the wire.
MockAnswer mock_request_handler(const MockServerState& state, std::string_view method, std::string_view target);
// The same with the table given (the state's current one, as `refresh` keeps it).
MockAnswer mock_request_handler(const MockServerState& state, RouteTableRef table, std::string_view method,
                                std::string_view target);

// The hit event of one request, written straight as compact JSON text (keys
// sorted, as dump_json writes them) without building a value: a busy mock
// server sends one per request.
std::string mock_hit_event_text(const std::string& id, std::string_view method, std::string_view path, uint16_t status,
                                std::optional<size_t> matched);

}  // namespace velkin
