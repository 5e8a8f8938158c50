// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "sse/sse_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/response_head.hpp"
#include "dispatch/runtime.hpp"
#include "http/send.hpp"
#include "sse/sse_parser.hpp"

namespace velkin {

namespace {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// The transport's own words for a failed transfer.
std::string transport_message(CURLcode code, const std::string& error) {
  return error.empty() ? std::string(curl_easy_strerror(code)) : error;
}

// One stream. Setup and every event run on the stream's strand, so events
// leave in order; the transport's strand only collects the head and hands
// body chunks over.
class SseStream : public AbortHandle, public std::enable_shared_from_this<SseStream> {
 public:
  SseStream(WireRequest request, std::shared_ptr<HttpState> http, std::shared_ptr<EventSink> events)
      : request_(std::move(request)),
        http_(std::move(http)),
        events_(std::move(events)),
        strand_(boost::asio::make_strand(Runtime::current().io())) {}

  void start() {
    auto self = shared_from_this();
    boost::asio::co_spawn(strand_, run(), [self](const std::exception_ptr& ep) {
      if (ep) self->fail("Stream error: internal failure while starting the stream");
    });
  }

  // Stops the stream at once: the transfer is cancelled and nothing more of
  // this stream is emitted.
  void abort() override {
    std::shared_ptr<HttpTransfer> transfer;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      transfer = std::move(transfer_);
    }
    { std::lock_guard wait_for_emission(emit_mutex_); }
    if (transfer) CurlTransport::streaming().cancel(transfer);
  }

 private:
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Once abort() has returned, nothing more of this stream leaves, its own
  // close event above all: a stop emits the only close event.
  void emit(json event) {
    std::lock_guard lock(emit_mutex_);
    if (!stopped()) events_->emit(std::move(event));
  }

  json event(const char* type) const { return engine_event("sse", type, request_.id); }

  void fail(const std::string& message) {
    json e = event("error");
    e["data"] = message;
    emit(std::move(e));
    emit(event("close"));
  }

  boost::asio::awaitable<void> run() {
    auto client_or = http_->clients.client_for(request_);
    if (auto* e = std::get_if<SendError>(&client_or)) {
      fail(e->message);
      co_return;
    }
    std::shared_ptr<const HttpClient> client = std::get<std::shared_ptr<const HttpClient>>(client_or);

    std::string error;
    auto url = ParsedUrl::parse(request_.url, error);
    if (!url) {
      fail("Invalid URL: " + error);
      co_return;
    }
    if (!is_method_token(request_.method)) {
      fail("Invalid HTTP method");
      co_return;
    }

    StringPairs headers;
    headers.emplace_back("accept", "text/event-stream");
    for (const auto& h : request_.headers) headers.push_back(h);

    auto built = co_await build_request_body(request_.body);
    if (auto* e = std::get_if<SendError>(&built)) {
      fail(e->message);
      co_return;
    }

    // Requests that cannot be built fail as they would be sent.
    const std::string url_text = url->text();
    const std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "https") {
      fail("Connection failed: cannot build request for " + url_text + ": URL scheme is not allowed");
      co_return;
    }
    if (auto bad = header_rule_violation(headers)) {
      fail("Connection failed: cannot build request for " + url_text + ": " + *bad);
      co_return;
    }

    auto transfer = std::make_shared<HttpTransfer>();
    prepare_transfer(*transfer, client, request_.method, *url, headers, {}, std::get<BuiltBody>(built), 0);
    // The body arrives decoded as the stream's Content-Encoding says.
    curl_easy_setopt(transfer->easy(), CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(transfer->easy(), CURLOPT_HTTP_CONTENT_DECODING, 1L);
    wire(*transfer);
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        transfer->on_done = nullptr;  // never started: nothing will end it
        co_return;
      }
      transfer_ = transfer;
    }
    CurlTransport::streaming().start(transfer);
  }

  // Transport callbacks. They hold the stream until the transfer ends.
  void wire(HttpTransfer& t) {
    auto self = shared_from_this();
    t.on_header = [self](const char* data, size_t size) { return self->on_header(std::string_view(data, size)); };
    t.on_data = [self](const char* data, size_t size) {
      if (self->stopped()) return false;
      boost::asio::post(self->strand_, [self, chunk = std::string(data, size)] { self->handle_chunk(chunk); });
      return true;
    };
    t.on_done = [self](CURLcode code, const std::string& error) {
      const bool head = self->head_done_;
      boost::asio::post(self->strand_, [self, code, error, head] { self->handle_end(code, error, head); });
    };
  }

  // On the transport's strand.
  bool on_header(std::string_view line) {
    if (stopped()) return false;
    if (head_done_) return true;  // trailers
    if (head_.read_line(line)) {
      head_done_ = true;
      json open = event("open");
      open["status"] = head_.status;
      json pairs = json::array();
      for (auto& [name, value] : response_header_pairs(head_.headers)) pairs.push_back(json::array({name, value}));
      open["headers"] = std::move(pairs);
      auto self = shared_from_this();
      boost::asio::post(strand_, [self, open = std::move(open)]() mutable { self->emit(std::move(open)); });
    }
    return true;
  }

  // On the strand.
  void handle_chunk(const std::string& chunk) {
    if (stopped()) return;
    std::vector<SseEvent> out;
    parser_.feed(chunk, out);
    for (auto& ev : out) {
      json e = event("event");
      e["event"] = std::move(ev.event);
      e["data"] = std::move(ev.data);
      e["lastEventId"] = std::move(ev.last_event_id);
      emit(std::move(e));
    }
  }

  void handle_end(CURLcode code, const std::string& error, bool head) {
    {
      std::lock_guard lock(mutex_);
      transfer_.reset();
    }
    if (stopped()) return;
    if (!head) {
      fail("Connection failed: " + transport_message(code == CURLE_OK ? CURLE_GOT_NOTHING : code, error));
    } else if (code != CURLE_OK) {
      fail("Stream error: " + transport_message(code, error));
    } else {
      emit(event("close"));  // an event still missing its blank line is dropped
    }
  }

  const WireRequest request_;
  const std::shared_ptr<HttpState> http_;
  const std::shared_ptr<EventSink> events_;
  Strand strand_;

  mutable std::mutex mutex_;
  std::mutex emit_mutex_;  // held by the strand while it emits
  bool stopped_ = false;
  std::shared_ptr<HttpTransfer> transfer_;

  // Transport thread only (read by on_done, which runs there too).
  bool head_done_ = false;
  ResponseHead head_;

  // Strand only.
  SseParser parser_;
};

}  // namespace

void open_sse_stream(SseRegistry& registry, std::shared_ptr<HttpState> http, WireRequest request,
                     std::shared_ptr<EventSink> events) {
  const std::string id = request.id;
  auto stream = std::make_shared<SseStream>(std::move(request), std::move(http), std::move(events));
  stream->start();
  registry.insert(id, std::move(stream));
}

void close_sse_stream(SseRegistry& registry, const std::string& id, EventSink& events) {
  registry.remove(id, [&](AbortHandle& stream) {
    stream.abort();
    events.emit(engine_event("sse", "close", id));
  });
}

}  // namespace velkin
