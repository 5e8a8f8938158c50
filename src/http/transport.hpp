#pragma once
// The transport under every HTTP exchange: a libcurl multi handle driven by
// an io_context of the engine's runtime (one transport per send lane for
// one-shot sends, one on the workers for streams).
//
// Rules:
// - Every call into the multi handle runs on the transport's strand, never
//   from inside one of libcurl's callbacks: start() and cancel() only queue
//   work on it, from any thread.
// - libcurl's sockets are watched by the runtime's reactor: each readiness
//   event runs curl_multi_socket_action on the thread that saw it, and the
//   transfer's callbacks run there too. Whatever they hand on to a coroutine
//   resumes on that same thread once the event is handled.
// - A readiness event or timer that arrives for a socket or transfer already
//   gone (cancelled, closed, its descriptor reused) is dropped.
// - No descriptor is touched when libcurl stops watching it: libcurl may
//   have closed it already (without the close callback), and its number may
//   belong to someone else. The socket callback never fails the multi handle
//   for a descriptor libcurl is done with.
// - libcurl's timer is a deadline: a timer that fires before it (the
//   deadline moved later) or after it was withdrawn does nothing but wait on.
// - Easy handles come from a pool and go back to it reset.
// - A capped transport hands libcurl at most its cap of transfers at once
//   (libcurl walks every waiting transfer on each removal); the others wait
//   in order in the transport's queue.
// - A transfer's time limit counts from start(), wherever it waits: in the
//   queue it gets only what is left of it when libcurl takes it, and a timer
//   of the transport's ends it as timed out a moment after the limit in case
//   libcurl has not (libcurl does not time out a transfer that waits for a
//   connection to its host).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace velkin {

class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  CURL* easy() const { return easy_; }
  // The whole transfer's time limit (none by default), counted from start().
  void set_time_limit(std::chrono::milliseconds limit);
  // Keeps what the easy handle points at alive as long as the handle.
  void keep(curl_slist* list);
  void keep(curl_mime* mime);
  const std::string& keep(std::string text);
  void keep(std::shared_ptr<const void> owner);

  // Callbacks, called on the transport's strand. on_header gets each raw
  // header line (CRLF included); on_data each body chunk; either returns
  // false to stop the transfer. on_done is called exactly once at the end.
  // None of them may block.
  std::function<bool(const char* data, size_t size)> on_header;
  std::function<bool(const char* data, size_t size)> on_data;
  std::function<void(CURLcode code, const std::string& error)> on_done;

  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class CurlTransport;
  static size_t header_cb(char* data, size_t size, size_t n, void* self);
  static size_t write_cb(char* data, size_t size, size_t n, void* self);
  void finish(CURLcode code);

  CURL* easy_ = nullptr;
  std::vector<curl_slist*> lists_;
  std::vector<curl_mime*> mimes_;
  std::deque<std::string> strings_;
  std::vector<std::shared_ptr<const void>> owners_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
  std::chrono::milliseconds time_limit_{0};
  // Set by start(), then used on the transport's strand like what follows.
  std::chrono::steady_clock::time_point started_at_;
  bool queued_ = false;
  std::unique_ptr<boost::asio::steady_timer> limit_timer_;  // while it runs or waits
};

class CurlTransport {
 public:
  // Connections the send transports keep open at once, to one host (name and
  // port) and in all; further transfers wait for a free connection. The
  // first lane runs at most kLaneSpill sends while there are other lanes,
  // and the other lanes share what is left equally.
  static constexpr long kMaxHostConnections = 32;
  static constexpr long kMaxConnections = 128;

  // A one-shot send keeps this many running on the first send lane (the
  // reading thread's) before it goes to the other lanes.
  static constexpr unsigned kLaneSpill = 4;

  // The send lane of a new one-shot send, counted as running it until
  // send_ended(): the first lane while that runs fewer than kLaneSpill
  // sends, else the least busy of the others. Touches no library.
  static size_t take_lane();
  static void send_ended(size_t lane);
  // The transport of send lane `lane` (on Runtime::sends(lane)), with its
  // share of the connection caps above. The transports are made on the
  // runtime current at their first use and live until the process ends.
  static CurlTransport& lane(size_t lane);
  // The transport of long-lived streams (server-sent events), which would
  // hold the send transport's connections for as long as they run: uncapped.
  static CurlTransport& streaming();

  // Adds the transfer; its on_done is called exactly once, also when the
  // handle cannot be added or the transfer is cancelled.
  void start(std::shared_ptr<HttpTransfer> transfer);
  // Stops the transfer at once; on_done then reports
  // CURLE_ABORTED_BY_CALLBACK. Does nothing for a transfer already done.
  void cancel(const std::shared_ptr<HttpTransfer>& transfer);

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

 private:
  // 0: no cap.
  CurlTransport(boost::asio::io_context& io, long max_host_connections, long max_connections);

  struct Socket;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // libcurl's callbacks (on the strand, inside a multi call).
  static int socket_cb(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int timer_cb(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t open_socket_cb(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket_cb(void* self, curl_socket_t fd);

  // On the strand, outside libcurl.
  void add(const std::shared_ptr<HttpTransfer>& transfer);
  // Starts the timer that ends the transfer once its limit has passed.
  void watch_limit(const std::shared_ptr<HttpTransfer>& transfer);
  void limit_passed(const std::shared_ptr<HttpTransfer>& transfer);
  // Ends the transfer with `code`; the timer of its limit goes with it.
  static void end(HttpTransfer& transfer, CURLcode code);
  // Hands the transfer to libcurl, with what is left of its time limit.
  void begin(const std::shared_ptr<HttpTransfer>& transfer);
  // Hands queued transfers to libcurl while it has room.
  void begin_queued();
  void remove(const std::shared_ptr<HttpTransfer>& transfer);
  void act(curl_socket_t fd, int events);
  void drain();
  // Registers one of the transport's own sockets with the reactor again;
  // false (the socket dropped) when that fails.
  bool renew(std::shared_ptr<Socket>& s);
  void watch(const std::shared_ptr<Socket>& s, int what);
  void arm(const std::shared_ptr<Socket>& s, bool write);
  void on_ready(const std::shared_ptr<Socket>& s, bool write);
  void run_timeout_soon();
  // Waits on the timer until `when`; a wait already queued ends as stale.
  void arm_timer(std::chrono::steady_clock::time_point when);
  void on_timer();

  boost::asio::io_context& io_;
  Strand strand_;
  CURLM* multi_ = nullptr;
  // libcurl's timeout is only recorded as a deadline: the timer is set again
  // only for an earlier deadline, and one that fires early waits on for the
  // deadline then due, so that the calls of each transfer cost no wake-up.
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::chrono::steady_clock::time_point timer_expiry_;
  bool timer_waiting_ = false;
  unsigned long timer_generation_ = 0;
  bool timeout_queued_ = false;  // a run of libcurl's timeout is queued on the strand
  bool due_now_ = false;         // libcurl asked for that run
  const size_t max_running_;     // 0: no cap
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> running_;
  std::deque<std::shared_ptr<HttpTransfer>> queued_;  // may hold transfers already ended
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
};

}  // namespace velkin
