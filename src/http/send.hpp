#pragma once
// The send task behind http.send: one request sent, its redirects followed
// and its cookies kept, its response read and answered exactly once. The
// pieces it shares with streaming exchanges live beside it and come with it:
// URLs (parsed_url), request bodies (request_body), transfer setup and the
// header rule (request_setup), response decoding (response_decode).
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "http/http_state.hpp"
#include "http/one_shot.hpp"
#include "http/parsed_url.hpp"
#include "http/render.hpp"
#include "http/request_body.hpp"
#include "http/request_setup.hpp"
#include "http/response_decode.hpp"
#include "http/transport.hpp"
#include "http/wire.hpp"

namespace velkin {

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
  // The final response and its body as decoded.
  struct Received {
    WireResponse response;
    std::string body;
  };

  boost::asio::awaitable<void> run();
  boost::asio::awaitable<Result<Received, SendError>> send();
  // Records the transfer of the current suspension; false when aborted.
  bool enter(std::shared_ptr<HttpTransfer> transfer);
  bool aborted() const;
  void finish(Outcome outcome);
  // Keeps the body in the body cache and answers with the response, unless
  // the task is settled already.
  void finish(Received received);

  WireRequest request_;
  std::shared_ptr<HttpState> state_;
  void deliver(Outcome outcome);
  std::function<void(Outcome)> on_outcome_;
  std::atomic<bool> delivered_{false};
  mutable std::mutex mutex_;
  bool aborted_ = false;
  bool finished_ = false;
  std::shared_ptr<HttpTransfer> current_;
  size_t lane_ = 0;                     // set by start()
  CurlTransport* transport_ = nullptr;  // set when the send begins, on its lane
};

}  // namespace velkin
