#pragma once
// Sending one request: the send task behind http.send, and the pieces that
// every exchange made on the transport shares (client settings, the header
// rule, body building, URL parsing).
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/http_state.hpp"
#include "http/one_shot.hpp"
#include "http/render.hpp"
#include "http/transport.hpp"
#include "http/wire.hpp"

namespace velkin {

constexpr const char* kUserAgent = "Velkin/0.1.5";
constexpr const char* kAcceptEncoding = "gzip,deflate,br";

// ---- URLs ------------------------------------------------------------------

// An absolute URL as the transport's parser reads it.
class ParsedUrl {
 public:
  ParsedUrl();
  ~ParsedUrl();
  ParsedUrl(const ParsedUrl& other);
  ParsedUrl& operator=(const ParsedUrl& other);

  // Parses an absolute URL; on failure fills the parser's error text.
  static std::optional<ParsedUrl> parse(const std::string& text, std::string& error);
  // Resolves a reference (relative or absolute) against this URL.
  std::optional<ParsedUrl> resolve(const std::string& reference, std::string& error) const;

  std::string text() const;    // normalised form
  std::string scheme() const;  // lower case
  std::string host() const;    // "" when none
  int port() const;            // the scheme's default when none is written
  bool same_origin(const ParsedUrl& other) const;

 private:
  void* handle_ = nullptr;  // CURLU*
};

// ---- request pieces shared with streaming exchanges ------------------------

// A method name that is an HTTP token.
bool is_method_token(std::string_view method);
// The name of the first header that breaks the header rule, with the reason;
// none when every pair may be sent.
std::optional<std::string> header_rule_violation(const StringPairs& headers);
bool has_header(const StringPairs& headers, std::string_view name);

// A request body ready for the transport.
struct BuiltBody {
  struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
  };
  enum class Kind { None, Bytes, Multipart } kind = Kind::None;
  std::string bytes;
  std::vector<Part> parts;
  // Content-Type to add when the request carries none.
  std::optional<std::string> content_type;
};

// Builds the body (file contents are read on the blocking pool).
boost::asio::awaitable<std::variant<BuiltBody, SendError>> build_request_body(const WireBody& body);
// The whole file, or "Cannot open file '{}': {}".
std::variant<std::string, SendError> read_body_file(const std::string& path);
// Checks a media type; on failure fills the parser's error text.
bool parse_media_type(std::string_view text, std::string& error);

// Sets method, URL, client settings (TLS, CA, proxy, protocols), time limit,
// headers (the request's pairs, then extra pairs such as Cookie, then the
// default headers) and body on a transfer. Headers must already satisfy the
// header rule.
void prepare_transfer(HttpTransfer& t, const std::shared_ptr<const HttpClient>& client, const std::string& method, const ParsedUrl& url,
                      const StringPairs& headers, const StringPairs& extra_headers, const BuiltBody& body,
                      uint64_t timeout_ms);

// Describes a transport failure for classify_send_error.
ClientFailure describe_transport_failure(CURLcode code, const std::string& error, const std::string& url,
                                         bool head_received);

// The most response body bytes a send reads, as received and again once
// decoded: the largest body the body cache can keep. A send past it fails
// with kind "body".
constexpr size_t kMaxResponseBody = BodyCache::kMaxBytes;

// Undoes the content codings named by the Content-Encoding values (gzip,
// deflate, br); an unknown coding leaves the body as it is. False with an
// error text when the body does not decode or decodes to more than `limit`
// bytes (decoding stops there).
bool decode_content(std::string& body, const std::vector<std::string>& content_encodings, std::string& error,
                    size_t limit = kMaxResponseBody);
// "{what} is larger than {limit} bytes"
std::string body_limit_text(std::string_view what, size_t limit);

// The header pairs of a response: names in lower case, values as UTF-8 with
// replacement, all values of one name together in order of first appearance.
StringPairs response_header_pairs(const std::vector<std::pair<std::string, std::string>>& raw);

// ---- the send task -----------------------------------------------------------

class SendTask : public AbortHandle, public std::enable_shared_from_this<SendTask> {
 public:
  struct Aborted {};
  struct Fault {};
  using Outcome = std::variant<WireResponse, SendError, Aborted, Fault>;

  // `on_outcome` is called exactly once, on whichever thread settles the
  // task: with the task's own outcome, or with Aborted at once when aborted.
  SendTask(WireRequest request, std::shared_ptr<HttpState> state, std::function<void(Outcome)> on_outcome);
  // Starts the task on the runtime.
  void start();
  void abort() override;

 private:
  boost::asio::awaitable<void> run();
  boost::asio::awaitable<std::variant<WireResponse, SendError>> send();
  // Records the transfer of the current suspension; false when aborted.
  bool enter(std::shared_ptr<HttpTransfer> transfer);
  bool aborted() const;
  void finish(Outcome outcome);

  WireRequest request_;
  std::shared_ptr<HttpState> state_;
  void deliver(Outcome outcome);
  std::function<void(Outcome)> on_outcome_;
  std::atomic<bool> delivered_{false};
  mutable std::mutex mutex_;
  bool aborted_ = false;
  bool finished_ = false;
  std::shared_ptr<HttpTransfer> current_;
};

}  // namespace velkin
