/*
 * Compiles route specs into a shared table, picks the route for a request, and builds the answer
 * and its hit event. The checks are made once at compile time, so matching only compares segments
 * and methods. Each request works on one table reference throughout; replace_routes() puts a new
 * table in place without disturbing requests that hold the old one. An answer keeps its table
 * because its route index, headers and body refer into it.
 */
#include "mock/mock_routes.hpp"

#include <mutex>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "base/clock.hpp"
#include "base/json_text.hpp"

namespace velkin {

namespace {

// Control characters other than tab are refused, CR and LF among them, so a value cannot end its
// header line early. The unsigned type matters: bytes from 128 up would otherwise compare as
// negative and be refused.
bool is_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '\t') continue;
    if (c < 32 || c == 127) return false;
  }
  return true;
}

int base64_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

AppError invalid(std::string message) { return AppError("invalid_params", std::move(message)); }

// Empty pieces are skipped: "/a//b/" gives "a" and "b", and "/" gives nothing, so doubled or
// trailing slashes make no difference to matching. After the last piece `i` becomes size + 1,
// which ends the loop.
template <typename F>
void for_each_piece(std::string_view path, F&& f) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) f(path.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const size_t data_len = text.size() - pad;
  // Holds the bits not yet written out. For "TWE=" three characters bring 18 bits: two bytes,
  // "Ma", go out and 2 zero bits remain. Older bits are not cleared but shift out at the top; at
  // most 10 are in use at a time.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    int d = base64_digit(static_cast<unsigned char>(text[i]));
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over in the last character must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  // "=" can only complete a group that holds one or two bytes.
  if (pad > 0 && (data_len % 4) + pad != 4) return std::nullopt;
  return out;
}

// "*", ":name" and "{name}" all become a parameter, whose name is not kept. Each stands for
// exactly one segment, "*" included, since match_route() requires equal segment counts.
std::vector<RouteSegment> route_path_segments(std::string_view path) {
  std::vector<RouteSegment> out;
  for_each_piece(path, [&](std::string_view piece) {
    bool param =
        piece == "*" || piece.front() == ':' || (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}');
    out.push_back(param ? RouteSegment{true, {}} : RouteSegment{false, std::string(piece)});
  });
  return out;
}

StringPairs route_headers(const StringPairs& pairs) {
  for (const auto& [name, value] : pairs) {
    if (!is_http_token(name)) throw invalid("bad header name '" + name + "'");
    if (!is_header_value(value)) throw invalid("bad value for header '" + name + "'");
  }
  return pairs;
}

std::vector<std::string_view> request_path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  for_each_piece(path, [&](std::string_view piece) { out.push_back(piece); });
  return out;
}

RouteTableRef compile_routes(const std::vector<RouteSpec>& specs) {
  auto table = std::make_shared<RouteTable>();
  table->reserve(specs.size());
  for (const RouteSpec& spec : specs) {
    MockRoute route;
    std::string method = spec.method;
    // Only the spec's method is upper-cased; match_route() compares the request's as it came. A
    // spec with "get" thus answers "GET" but not "get".
    for (char& c : method)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // For "*" route.method stays unset, which match_route() takes as any method.
    if (method != "*") {
      if (!is_http_token(method)) throw invalid("bad method '" + method + "'");
      route.method = std::move(method);
    }
    route.segments = route_path_segments(spec.path);
    if (spec.status < 100 || spec.status > 999) throw invalid("bad status " + std::to_string(spec.status));
    route.status = spec.status;
    route.headers = route_headers(spec.headers);
    // bodyBase64 wins when both bodies are given; with neither the body is empty.
    if (spec.body_base64) {
      auto bytes = decode_base64_strict(*spec.body_base64);
      if (!bytes) throw invalid("bodyBase64 is not valid base64");
      route.body = std::move(*bytes);
    } else if (spec.body) {
      route.body = *spec.body;
    }
    if (spec.delay_ms) {
      // The cap is applied while the value is still unsigned, so a huge delay cannot turn negative
      // in the cast.
      uint64_t ms = std::min<uint64_t>(*spec.delay_ms, static_cast<uint64_t>(kMaxRouteDelay.count()));
      route.delay = std::chrono::milliseconds(static_cast<int64_t>(ms));
    }
    // Routes keep the order of the specs, so the index in a hit event is the position in the
    // caller's list.
    table->push_back(std::move(route));
  }
  return table;
}

std::string_view request_target_path(std::string_view target) {
  std::string_view path = target;
  if (!target.empty() && target.front() != '/') {
    // Absolute form: scheme "://" authority path.
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && target.find_first_of("/?#") == scheme + 1) {
      size_t start = target.find_first_of("/?#", scheme + 3);
      path = start == std::string_view::npos ? std::string_view() : target.substr(start);
    } else if (target == "*") {
      return target;
    } else {
      // Authority form (CONNECT) has no path.
      path = {};
    }
  }
  size_t end = path.find_first_of("?#");
  if (end != std::string_view::npos) path = path.substr(0, end);
  if (path.empty()) return "/";
  return path;
}

namespace {

// Whether `a` beats `b` for the same request path (both match it): the first
// segment where one has a literal and the other a parameter decides.
int compare_specificity(const MockRoute& a, const MockRoute& b) {
  // Both routes matched the same path and so have equally many segments, which keeps the index
  // into `b` in range. For "/a/b", the route "/a/:x" beats "/:x/b" because the first segment
  // already decides.
  for (size_t s = 0; s < a.segments.size(); ++s) {
    if (a.segments[s].param != b.segments[s].param) return a.segments[s].param ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::optional<size_t> match_route(const RouteTable& table, std::string_view method,
                                  const std::vector<std::string_view>& segments) {
  std::optional<size_t> best;
  for (size_t i = 0; i < table.size(); ++i) {
    const MockRoute& r = table[i];
    if (r.method && *r.method != method) continue;
    if (r.segments.size() != segments.size()) continue;
    bool ok = true;
    for (size_t s = 0; s < segments.size() && ok; ++s) {
      const RouteSegment& seg = r.segments[s];
      ok = seg.param || seg.literal == segments[s];
    }
    if (!ok) continue;
    if (!best) {
      best = i;
      continue;
    }
    const int order = compare_specificity(r, table[*best]);
    // On equal paths a route that names its method replaces one for any method. Otherwise the
    // earlier route stays, so of two identical routes the first in the list answers.
    if (order > 0 || (order == 0 && r.method && !table[*best].method)) best = i;
  }
  return best;
}

MockServerState::MockServerState(std::string id, std::shared_ptr<EventSink> events, RouteTableRef routes,
                                 uint16_t fallback_status)
    : id_(std::move(id)), events_(std::move(events)), routes_(std::move(routes)), fallback_status_(fallback_status) {}

RouteTableRef MockServerState::routes() const {
  std::shared_lock lock(routes_lock_);
  return routes_;
}

// The caller keeps `held` and `held_version` between calls; while the version is unchanged, the
// lock is not touched.
void MockServerState::refresh(RouteTableRef& held, uint64_t& held_version) const {
  const uint64_t now = version_.load(std::memory_order_acquire);
  if (held && held_version == now) return;
  std::shared_lock lock(routes_lock_);
  held = routes_;
  // Relaxed order is enough here: table and version are changed together under the exclusive lock,
  // so the pair read under the shared lock belongs together.
  held_version = version_.load(std::memory_order_relaxed);
}

void MockServerState::replace_routes(RouteTableRef table) {
  RouteTableRef old;
  {
    std::unique_lock lock(routes_lock_);
    old = std::exchange(routes_, std::move(table));
    version_.fetch_add(1, std::memory_order_release);
  }
  // `old` is released here, outside the lock (or later by the last request).
}

const std::string_view kFallbackBody = R"({"error":"no_mock_route","message":"No mock route matches this request."})";

const StringPairs& MockAnswer::headers() const {
  static const StringPairs fallback{{"content-type", "application/json"}};
  static const StringPairs none;
  // Tested before the match, so a route whose status was replaced does not send its own headers;
  // body() does the same.
  if (informational) return none;
  return matched ? (*table)[*matched].headers : fallback;
}

std::string_view MockAnswer::body() const {
  if (informational) return {};
  return matched ? std::string_view((*table)[*matched].body) : kFallbackBody;
}

namespace {

// `text` as a JSON string, each maximal invalid UTF-8 subsequence replaced.
void append_event_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text))
    append_json_string(out, text);
  else
    append_json_string(out, lossy_utf8(text));
}

}  // namespace

// The text is put together by hand with its keys in alphabetical order. `matched` is the route's
// index, or a bare null when the fallback answered.
std::string mock_hit_event_text(const std::string& id, std::string_view method, std::string_view path, uint16_t status,
                                std::optional<size_t> matched) {
  std::string out;
  out.reserve(128 + id.size() + method.size() + path.size());
  out += "{\"channel\":\"mock\",\"id\":";
  append_event_string(out, id);
  out += ",\"matched\":";
  out += matched ? std::to_string(*matched) : "null";
  out += ",\"method\":";
  append_event_string(out, method);
  out += ",\"path\":";
  append_event_string(out, path);
  out += ",\"status\":";
  out += std::to_string(status);
  out += ",\"ts\":";
  out += std::to_string(now_ms());
  out += ",\"type\":\"hit\"}";
  return out;
}

MockAnswer mock_request_handler(const MockServerState& state, std::string_view method, std::string_view target) {
  return mock_request_handler(state, state.routes(), method, target);
}

MockAnswer mock_request_handler(const MockServerState& state, RouteTableRef table, std::string_view method,
                                std::string_view target) {
  std::string_view path = request_target_path(target);
  // The segments of each request reuse one vector per thread.
  thread_local std::vector<std::string_view> segments;
  // Clearing keeps the capacity, so later requests on this thread seldom allocate. The views point
  // into the current request's target and are not read after this call.
  segments.clear();
  for_each_piece(path, [&](std::string_view piece) { segments.push_back(piece); });
  MockAnswer answer;
  answer.table = std::move(table);
  answer.matched = match_route(*answer.table, method, segments);
  if (answer.matched) {
    const MockRoute& route = (*answer.table)[*answer.matched];
    answer.status = route.status;
    answer.delay = route.delay;
  } else {
    answer.status = state.fallback_status();
  }
  // Status 100 to 199 passes the checks for routes and for the fallback, but in HTTP it does not
  // finish a response, so another status takes its place. `matched` and the delay stay as set.
  if (answer.status < 200) {
    answer.informational = true;
    answer.status = kInformationalReplacement;
  }
  // The event carries the status after that replacement. It goes out without waiting for the
  // route's delay, which is only handed back in the answer.
  state.events().emit_text(mock_hit_event_text(state.id(), method, path, answer.status, answer.matched));
  return answer;
}

}  // namespace velkin
