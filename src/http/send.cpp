// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "http/send.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "dispatch/runtime.hpp"
#include "http/cookie_glue.hpp"
#include "http/exchange.hpp"

namespace velkin {

namespace {

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// From this size on, a response body is decoded and its answer written on
// the runtime's workers, so that its send lane goes on with the other
// sends meanwhile.
constexpr size_t kLargeBody = 1024 * 1024;

// What decoding hands back, on the lane or from a worker. When error is set, the other fields keep
// their defaults, so error must be looked at first.
struct DecodedBody {
  std::string bytes;
  Rendering rendering;
  std::optional<std::string> error;  // the decoder's message
  std::chrono::steady_clock::time_point ended;
};

DecodedBody decode_body(std::string bytes, const std::vector<std::string>& encodings,
                        const std::optional<std::string>& content_type) {
  DecodedBody out;
  std::string error;
  if (!decode_content(bytes, encodings, error)) {
    out.error = std::move(error);
    return out;
  }
  // Taken before rendering, so the reported download time covers decoding but not the making of
  // the text.
  out.ended = std::chrono::steady_clock::now();
  out.rendering = render_body(bytes, content_type, false);
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace

SendTask::SendTask(WireRequest request, std::shared_ptr<HttpState> state, std::function<void(Outcome)> on_outcome)
    : request_(std::move(request)), state_(std::move(state)), on_outcome_(std::move(on_outcome)) {}

// Calls the handler at most once: exchange lets only the first caller through, and moving
// on_outcome_ out ends the task's hold on whatever the handler captured.
void SendTask::deliver(Outcome outcome) {
  if (delivered_.exchange(true)) return;
  auto handler = std::move(on_outcome_);
  if (handler) handler(std::move(outcome));
}

// Takes a lane, then runs the coroutine on that lane's executor. The lambdas hold
// shared_from_this, so the task must already be owned by a shared_ptr, and it stays alive until
// run has ended.
void SendTask::start() {
  lane_ = CurlTransport::take_lane();
  auto executor = Runtime::current().sends(lane_).get_executor();
  auto spawn = [self = shared_from_this(), executor] {
    boost::asio::co_spawn(executor, self->run(), [self](const std::exception_ptr& ep) {
      // Matches the take_lane in start, whether run returned or threw. An exception that escaped
      // run becomes a Fault outcome, unless an abort or an earlier finish has settled the send.
      CurlTransport::send_ended(self->lane_);
      if (ep) self->finish(Fault{});
    });
  };
  // The coroutine's frames are made on the thread that runs them, and freed
  // there.
  if (executor.running_in_this_thread())
    spawn();
  else
    boost::asio::post(executor, std::move(spawn));
}

// aborted_ is set under the lock, so a later enter refuses its transfer and a later finish does
// nothing. Cancelling and delivering wait until the lock is released, so that the handler can call
// back into the task without a deadlock.
void SendTask::abort() {
  std::shared_ptr<HttpTransfer> transfer;
  CurlTransport* transport = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || aborted_) return;
    aborted_ = true;
    transfer = std::move(current_);
    // Set on the send's lane before it entered its first transfer.
    if (transfer) transport = transport_;
  }
  if (transfer) transport->cancel(transfer);
  deliver(Aborted{});
}

bool SendTask::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

// The test and the store share one lock with abort: either abort finds this transfer in current_
// and cancels it, or abort came first and the transfer is not started.
bool SendTask::enter(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  current_ = std::move(transfer);
  return true;
}

// Whichever of finish and abort gets the lock first decides the outcome; the other returns without
// delivering.
void SendTask::finish(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (aborted_ || finished_) return;
    finished_ = true;
    current_.reset();
  }
  deliver(std::move(outcome));
}

void SendTask::finish(Received received) {
  {
    // The body goes into the cache only when the send is not aborted by now.
    std::lock_guard lock(mutex_);
    if (aborted_ || finished_) return;
    finished_ = true;
    current_.reset();
    // Stored before deliver, so the store call has been made by the time the handler sees the
    // response.
    state_->bodies.store(request_.id, std::move(received.body), received.response.content_type);
  }
  deliver(std::move(received.response));
}

boost::asio::awaitable<void> SendTask::run() {
  auto result = co_await send();
  if (aborted()) co_return;
  if (!result) {
    finish(std::move(result).error());
    co_return;
  }
  Received received = std::move(result).value();
  // This is the decoded size: 1048575 bytes finish on the lane, 1048576 on a worker. The posted
  // handler holds the task itself, as this coroutine ends without waiting for it.
  if (received.body.size() < kLargeBody) {
    finish(std::move(received));
    co_return;
  }
  // The answer of a large body is a long text to write.
  boost::asio::post(
      Runtime::current().executor(),
      [self = shared_from_this(), received = std::move(received)]() mutable { self->finish(std::move(received)); });
}

// Performs the whole exchange. Each pass of the loop is one request, which either ends the send or
// rewrites url, method, body and headers for the next hop. An abort can come while the coroutine
// is suspended, hence the repeated aborted checks after waits.
boost::asio::awaitable<Result<SendTask::Received, SendError>> SendTask::send() {
  using clock = std::chrono::steady_clock;
  const WireRequest& req = request_;
  HttpState& state = *state_;
  const auto started = clock::now();
  transport_ = &CurlTransport::lane(lane_);  // may throw: libcurl cannot be loaded

  auto client_or = state.clients.client_for(req);
  if (auto* e = std::get_if<SendError>(&client_or)) co_return Failed{*e};
  std::shared_ptr<const HttpClient> client = std::get<std::shared_ptr<const HttpClient>>(client_or);

  std::string error;
  auto parsed = ParsedUrl::parse(req.url, error);
  if (!parsed) co_return Failed{SendError{"invalid_request", "Invalid URL '" + req.url + "': " + error}};
  if (!is_method_token(req.method))
    co_return Failed{SendError{"invalid_request", "Invalid HTTP method '" + req.method + "'"}};

  // Working copies, because redirects change them; request_ keeps what the caller asked for.
  ParsedUrl url = *parsed;
  std::string method = req.method;
  WireBody body = req.body;
  StringPairs headers = req.headers;
  std::vector<std::string> redirects;

  for (;;) {
    const std::string url_text = url.text();
    StringPairs extra;
    if (req.send_cookies) {
      // Asked with the URL of the current hop, so a redirect gets the cookies that belong to its
      // target and not those of the first URL.
      auto cookie = cookie_header_for(state, req.project_id, url_text);
      if (auto* e = std::get_if<SendError>(&cookie)) co_return Failed{*e};
      if (!std::get<std::string>(cookie).empty()) extra.emplace_back("Cookie", std::get<std::string>(cookie));
    }

    // Built anew for each hop, so a file body is read again when a redirect keeps it.
    auto built = co_await build_request_body(body);
    if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
    if (auto* e = std::get_if<SendError>(&built)) co_return Failed{*e};

    // Requests that cannot be built fail when they would be sent.
    const std::string scheme = url.scheme();
    // Redirect targets pass through here too, so a redirect to ftp, say, ends the send. The Build
    // category is what classify_send_error turns into invalid_request.
    if (scheme != "http" && scheme != "https") {
      ClientFailure f;
      f.text = "cannot build request for " + url_text;
      f.causes = {"URL scheme is not allowed"};
      f.category = ClientFailure::Category::Build;
      co_return Failed{classify_send_error(f)};
    }
    if (auto bad = header_rule_violation(headers)) {
      ClientFailure f;
      f.text = "cannot build request for " + url_text;
      f.causes = {*bad};
      f.category = ClientFailure::Category::Build;
      co_return Failed{classify_send_error(f)};
    }

    auto ex = std::make_shared<Exchange>();
    ex->wire(ex);
    prepare_transfer(*ex->transfer, client, method, url, headers, extra, std::get<BuiltBody>(built), req.timeout_ms);
    // Must come before start: from here on abort can find the transfer and cancel it.
    if (!enter(ex->transfer)) {
      ex->transfer->on_done = nullptr;  // never started: nothing will end it
      co_return Failed{SendError{"cancelled", "Request cancelled"}};
    }
    transport_->start(ex->transfer);

    // False means that the transfer ended without a final head, and done then holds how it ended.
    bool head = co_await ex->head.wait();
    if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
    if (!head) {
      TransferEnd d = co_await ex->done.wait();
      if (d.code != CURLE_OK)
        co_return Failed{classify_send_error(describe_transport_failure(d.code, d.error, url_text, false))};
      // A transfer that ended cleanly without a final head.
      co_return Failed{classify_send_error(describe_transport_failure(CURLE_GOT_NOTHING, "", url_text, false))};
    }

    std::vector<std::string> set_cookies;
    for (auto& v : header_values(ex->response.headers, "set-cookie"))
      if (printable_ascii(v)) set_cookies.push_back(std::move(v));
    // The jar's write overlaps the rest of the exchange; the send is answered
    // only once it is durable.
    OneShot<std::optional<SendError>> cookies_stored;
    // With storing off, the one-shot is filled at once so that the waits on it below do not hang.
    if (req.store_cookies)
      cookies_stored = store_set_cookies(state_, req.project_id, url_text, set_cookies);
    else
      cookies_stored.set(std::nullopt);

    // Redirect decision.
    // The first Location value counts, and only when it is printable.
    std::optional<std::string> location;
    if (auto values = header_values(ex->response.headers, "location");
        !values.empty() && printable_ascii(values.front()))
      location = values.front();
    // A 3xx without a usable Location, or with following switched off, is answered as the final
    // response.
    bool follow = ex->response.status >= 300 && ex->response.status <= 399 && location && req.follow_redirects;
    if (follow) {
      // The jar must be written before the next hop asks it for cookies. On failure the transfer
      // is cancelled, since its body is no longer wanted.
      if (auto e = co_await cookies_stored.wait()) {
        transport_->cancel(ex->transfer);
        co_return Failed{*e};
      }
      if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
      // redirects holds the hops already followed: with a limit of 2 the third redirect fails,
      // with 0 the first.
      if (redirects.size() >= req.max_redirects) {
        transport_->cancel(ex->transfer);
        co_return Failed{SendError{"redirect", "Too many redirects (limit " + std::to_string(req.max_redirects) + ")"}};
      }
      auto target = url.resolve(*location, error);
      if (!target) {
        transport_->cancel(ex->transfer);
        co_return Failed{SendError{"invalid_request", "Invalid redirect target '" + *location + "': " + error}};
      }
      bool stop = false;
      if (!url.same_origin(*target)) {
        // 307 and 308 ask for the same method and body to be sent again. Toward another origin
        // that is not done, and the redirect response itself becomes the answer.
        if (ex->response.status == 307 || ex->response.status == 308) {
          stop = true;
        } else {
          // headers is carried from hop to hop, so what is dropped here stays dropped even if a
          // later redirect leads back to the first origin.
          headers.erase(std::remove_if(headers.begin(), headers.end(),
                                       [](const auto& h) { return is_sensitive_header(h.first); }),
                        headers.end());
        }
      }
      if (!stop) {
        transport_->cancel(ex->transfer);
        url = *target;
        // A POST answered with 302 goes on as a GET without its body, Content-Length and
        // Content-Type. HEAD stays HEAD, and a 307 or 308 within the origin repeats the request
        // unchanged.
        if ((ex->response.status == 301 || ex->response.status == 302 || ex->response.status == 303) &&
            method != "HEAD") {
          method = "GET";
          body = WireBody{};
          headers.erase(std::remove_if(headers.begin(), headers.end(),
                                       [](const auto& h) { return !keeps_header_after_method_change(h.first); }),
                        headers.end());
        }
        // Lists targets only, so the request's own URL is not in it; once a redirect was followed,
        // the last entry equals resp.url.
        redirects.push_back(url.text());
        continue;
      }
    }

    // The final response.
    WireResponse resp;
    // Taken on the last hop only, while started dates from before the first, so ttfb_ms includes
    // the time spent on redirects.
    const auto head_at = clock::now();
    resp.id = req.id;
    resp.status = ex->response.status;
    resp.http_version = ex->version;
    resp.remote_addr = ex->remote_addr;
    resp.headers = response_header_pairs(ex->response.headers);
    resp.cookies = response_cookie_records(set_cookies);
    auto ct = header_values(ex->response.headers, "content-type");
    if (!ct.empty() && printable_ascii(ct.front())) resp.content_type = ct.front();

    const auto body_started = clock::now();
    TransferEnd d = co_await ex->done.wait();
    if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
    if (auto e = co_await cookies_stored.wait()) co_return Failed{*e};
    if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
    auto body_failure = [&](std::vector<std::string> causes) {
      ClientFailure f;
      f.text = "request to " + url_text + " failed";
      f.causes = std::move(causes);
      f.category = ClientFailure::Category::Body;
      return classify_send_error(f);
    };
    // Looked at before d.code, so an oversized body is reported with its limit and not with the
    // transport's own error.
    if (ex->body_too_large) co_return Failed{body_failure({body_limit_text("response body", kMaxResponseBody)})};
    if (d.code != CURLE_OK)
      co_return Failed{classify_send_error(describe_transport_failure(d.code, d.error, url_text, true))};
    auto encodings = header_values(ex->response.headers, "content-encoding");
    DecodedBody decoded;
    // The size here is as received, before decoding, whereas run compares the decoded size.
    if (ex->body.size() < kLargeBody) {
      decoded = decode_body(std::move(ex->body), encodings, resp.content_type);
    } else {
      OneShot<std::shared_ptr<DecodedBody>> done;  // shared: a waiter gets a copy of the value
      boost::asio::post(Runtime::current().executor(), [done, bytes = std::move(ex->body), encodings,
                                                        content_type = resp.content_type]() mutable {
        done.set(std::make_shared<DecodedBody>(decode_body(std::move(bytes), encodings, content_type)));
      });
      std::shared_ptr<DecodedBody> result = co_await done.wait();
      decoded = std::move(*result);
      if (aborted()) co_return Failed{SendError{"cancelled", "Request cancelled"}};
    }
    // Must come before ended is used, which a failed decode leaves unset.
    if (decoded.error) co_return Failed{body_failure({"error decoding response body", *decoded.error})};
    std::string bytes = std::move(decoded.bytes);
    const auto body_ended = decoded.ended;

    Rendering& r = decoded.rendering;
    if (r.textual)
      resp.body_text = std::move(r.text);
    else
      resp.body_base64 = std::move(r.text);
    resp.truncated = r.truncated;
    // The full decoded size, even when the rendering was cut; the same bytes go on to the cache.
    resp.body_size = bytes.size();
    resp.url = url_text;
    resp.redirects = std::move(redirects);
    resp.timing.ttfb_ms = ms_between(started, head_at);
    resp.timing.download_ms = ms_between(body_started, body_ended);
    // Comes to about ttfb_ms plus download_ms, as the body clock starts right after the head: 120
    // and 30 give roughly 150.
    resp.timing.total_ms = ms_between(started, body_ended);

    co_return Received{std::move(resp), std::move(bytes)};
  }
}

}  // namespace velkin
