#include "http/transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "dispatch/runtime.hpp"

namespace velkin {

namespace {

void global_init_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
  }();
  (void)done;
}

// Easy handles kept for reuse: a handle keeps its buffers between transfers.
class EasyPool {
 public:
  static constexpr size_t kMaxKept = 256;

  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        CURL* e = free_.back();
        free_.pop_back();
        return e;
      }
    }
    global_init_once();
    return curl_easy_init();
  }

  void give(CURL* e) {
    if (!e) return;
    curl_easy_reset(e);
    {
      std::lock_guard lock(mutex_);
      if (free_.size() < kMaxKept) {
        free_.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }

 private:
  std::mutex mutex_;
  std::vector<CURL*> free_;
};

EasyPool& easy_pool() {
  static auto* pool = new EasyPool;  // lives until the process ends
  return *pool;
}

}  // namespace

// ---- one transfer --------------------------------------------------------------------

HttpTransfer::HttpTransfer() : easy_(easy_pool().take()) {
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::header_cb);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::write_cb);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
}

// The handle is out of every multi handle by now: the transport holds the
// transfer for as long as it runs.
HttpTransfer::~HttpTransfer() {
  easy_pool().give(easy_);
  for (auto* l : lists_) curl_slist_free_all(l);
  for (auto* m : mimes_) curl_mime_free(m);
}

void HttpTransfer::keep(curl_slist* list) {
  if (list) lists_.push_back(list);
}
void HttpTransfer::keep(curl_mime* mime) {
  if (mime) mimes_.push_back(mime);
}
const std::string& HttpTransfer::keep(std::string text) {
  strings_.push_back(std::move(text));
  return strings_.back();
}

void HttpTransfer::keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }

void HttpTransfer::set_time_limit(std::chrono::milliseconds limit) {
  time_limit_ = limit;
  if (limit.count() > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

size_t HttpTransfer::header_cb(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  size_t len = size * n;
  if (t->cancelled_.load()) return 0;
  if (t->on_header && !t->on_header(data, len)) return 0;
  return len;
}

size_t HttpTransfer::write_cb(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  size_t len = size * n;
  if (t->cancelled_.load()) return 0;
  if (t->on_data && !t->on_data(data, len)) return 0;
  return len;
}

void HttpTransfer::finish(CURLcode code) {
  if (done_.exchange(true)) return;
  std::string error = errbuf_[0] ? std::string(errbuf_) : std::string();
  if (cancelled_.load()) code = CURLE_ABORTED_BY_CALLBACK;
  if (on_done) on_done(code, error);
  // The callbacks may hold what refers back to this transfer.
  on_header = nullptr;
  on_data = nullptr;
  on_done = nullptr;
}

// ---- the transport -------------------------------------------------------------------

// A descriptor libcurl asked to watch. Sockets the transport opened for
// libcurl stay registered with the reactor until libcurl closes them; others
// (a name resolver's wake-up pipe) are let go when libcurl stops watching.
struct CurlTransport::Socket {
  Socket(boost::asio::io_context& io, curl_socket_t fd, bool ours) : fd(fd), ours(ours), sock(io) {}
  curl_socket_t fd;
  bool ours;
  boost::asio::ip::tcp::socket sock;
  int family = AF_INET;
  bool gone = false;                 // closed or let go: late events are dropped
  int want = 0;                      // CURL_CSELECT_IN / CURL_CSELECT_OUT
  bool waiting[2] = {false, false};  // a read / write wait is queued
  bool watched_for_writing = false;  // the reactor's registration includes writing

  bool assign(int family_) {
    family = family_;
    boost::system::error_code ec;
    sock.assign(family_ == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), fd, ec);
    return !ec;
  }
  void let_go() {
    gone = true;
    boost::system::error_code ec;
    if (sock.is_open()) (void)sock.release(ec);
  }
};

namespace {
// One-shot sends running on each send lane.
std::atomic<unsigned> g_lane_sends[Runtime::kMaxSendLanes];
}  // namespace

size_t CurlTransport::take_lane() {
  const size_t lanes = Runtime::current().send_lanes();
  // The first lane's count never passes kLaneSpill while there are others,
  // also with callers on several threads.
  unsigned first = g_lane_sends[0].load(std::memory_order_relaxed);
  while (lanes == 1 || first < kLaneSpill)
    if (g_lane_sends[0].compare_exchange_weak(first, first + 1, std::memory_order_relaxed)) return 0;
  size_t chosen = 1;
  for (size_t i = 2; i < lanes; ++i)
    if (g_lane_sends[i].load(std::memory_order_relaxed) < g_lane_sends[chosen].load(std::memory_order_relaxed))
      chosen = i;
  g_lane_sends[chosen].fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

void CurlTransport::send_ended(size_t lane) { g_lane_sends[lane].fetch_sub(1, std::memory_order_relaxed); }

// All live until the process ends.
CurlTransport& CurlTransport::lane(size_t i) {
  static std::atomic<CurlTransport*> lanes[Runtime::kMaxSendLanes];
  static std::mutex made;
  if (CurlTransport* t = lanes[i].load(std::memory_order_acquire)) return *t;
  std::lock_guard lock(made);
  if (!lanes[i].load()) {
    global_init_once();
    // The first lane runs at most kLaneSpill sends while there are others;
    // those share what the caps leave.
    const size_t others = Runtime::current().send_lanes() - 1;
    const long host = i == 0 ? kMaxHostConnections : (kMaxHostConnections - kLaneSpill) / static_cast<long>(others);
    const long all = i == 0 ? kMaxConnections : (kMaxConnections - kLaneSpill) / static_cast<long>(others);
    lanes[i].store(new CurlTransport(Runtime::current().sends(i), host, all), std::memory_order_release);
  }
  return *lanes[i].load();
}

CurlTransport& CurlTransport::streaming() {
  static CurlTransport* transport = [] {
    global_init_once();
    return new CurlTransport(Runtime::current().io(), 0, 0);
  }();
  return *transport;
}

CurlTransport::CurlTransport(boost::asio::io_context& io, long max_host_connections, long max_connections)
    : io_(io),
      strand_(boost::asio::make_strand(io)),
      multi_(curl_multi_init()),
      timer_(io),
      max_running_(max_connections > 0 ? static_cast<size_t>(max_connections) : 0) {
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, max_host_connections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
  if (max_connections > 0) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_connections);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlTransport::socket_cb);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlTransport::timer_cb);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

void CurlTransport::start(std::shared_ptr<HttpTransfer> transfer) {
  transfer->started_at_ = std::chrono::steady_clock::now();
  boost::asio::defer(strand_, [this, transfer = std::move(transfer)] { add(transfer); });
}

void CurlTransport::cancel(const std::shared_ptr<HttpTransfer>& transfer) {
  if (!transfer) return;
  transfer->cancelled_.store(true);
  boost::asio::defer(strand_, [this, transfer] { remove(transfer); });
}

void CurlTransport::add(const std::shared_ptr<HttpTransfer>& transfer) {
  if (transfer->cancelled()) {
    end(*transfer, CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  if (transfer->time_limit_.count() > 0) watch_limit(transfer);
  if (max_running_ > 0 && (running_.size() >= max_running_ || !queued_.empty())) {
    transfer->queued_ = true;
    queued_.push_back(transfer);
    return;
  }
  begin(transfer);
}

void CurlTransport::end(HttpTransfer& transfer, CURLcode code) {
  transfer.limit_timer_.reset();  // a wait still queued ends as aborted
  transfer.finish(code);
}

// libcurl's own timeout ends a transfer that has its connection right at the
// limit; this one comes later, so that it only ends those libcurl let wait.
constexpr std::chrono::milliseconds kLimitGrace{50};

void CurlTransport::watch_limit(const std::shared_ptr<HttpTransfer>& transfer) {
  transfer->limit_timer_ =
      std::make_unique<boost::asio::steady_timer>(io_, transfer->started_at_ + transfer->time_limit_ + kLimitGrace);
  transfer->limit_timer_->async_wait(boost::asio::bind_executor(
      strand_, [this, weak = std::weak_ptr<HttpTransfer>(transfer)](boost::system::error_code ec) {
        if (auto t = weak.lock(); t && !ec) limit_passed(t);
      }));
}

void CurlTransport::limit_passed(const std::shared_ptr<HttpTransfer>& transfer) {
  if (transfer->queued_) {
    transfer->queued_ = false;  // left in the queue, skipped when its turn comes
  } else {
    auto it = running_.find(transfer->easy());
    if (it == running_.end() || it->second != transfer) return;  // ended
    running_.erase(it);
    curl_multi_remove_handle(multi_, transfer->easy());
  }
  std::snprintf(transfer->errbuf_, sizeof transfer->errbuf_,
                "Operation timed out after %lld milliseconds with 0 bytes received",
                static_cast<long long>(transfer->time_limit_.count()));
  end(*transfer, CURLE_OPERATION_TIMEDOUT);
  begin_queued();
}

void CurlTransport::begin_queued() {
  while (!queued_.empty() && running_.size() < max_running_) {
    auto transfer = std::move(queued_.front());
    queued_.pop_front();
    if (!transfer->queued_) continue;  // ended while it waited
    transfer->queued_ = false;
    if (transfer->cancelled()) {
      end(*transfer, CURLE_ABORTED_BY_CALLBACK);
      continue;
    }
    begin(transfer);
  }
}

void CurlTransport::begin(const std::shared_ptr<HttpTransfer>& transfer) {
  CURL* easy = transfer->easy();
  if (transfer->time_limit_.count() > 0) {
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->started_at_);
    if (waited.count() > 0) {
      // Never below one millisecond: libcurl reads 0 as no limit.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, (transfer->time_limit_ - waited).count())));
    }
  }
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlTransport::open_socket_cb);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransport::close_socket_cb);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  running_[easy] = transfer;
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    running_.erase(easy);
    end(*transfer, CURLE_FAILED_INIT);
  }
}

void CurlTransport::remove(const std::shared_ptr<HttpTransfer>& transfer) {
  if (transfer->queued_) {
    transfer->queued_ = false;  // left in the queue, skipped when its turn comes
    end(*transfer, CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  auto it = running_.find(transfer->easy());
  if (it == running_.end() || it->second != transfer) return;  // already done
  running_.erase(it);
  curl_multi_remove_handle(multi_, transfer->easy());
  end(*transfer, CURLE_ABORTED_BY_CALLBACK);
  begin_queued();
}

void CurlTransport::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  drain();
}

void CurlTransport::drain() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    curl_multi_remove_handle(multi_, easy);
    auto it = running_.find(easy);
    if (it == running_.end()) continue;
    auto transfer = std::move(it->second);
    running_.erase(it);
    end(*transfer, code);
  }
  begin_queued();
}

// ---- libcurl's callbacks -------------------------------------------------------------

curl_socket_t CurlTransport::open_socket_cb(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<CurlTransport*>(self);
  curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD || purpose != CURLSOCKTYPE_IPCXN) return fd;
  if (auto old = t->sockets_.find(fd); old != t->sockets_.end()) {
    // A descriptor number closed behind the transport's back and given out again.
    old->second->let_go();
    t->sockets_.erase(old);
  }
  auto s = std::make_shared<Socket>(t->io_, fd, true);
  if (s->assign(address->family)) t->sockets_.emplace(fd, std::move(s));
  return fd;
}

int CurlTransport::close_socket_cb(void* self, curl_socket_t fd) {
  auto* t = static_cast<CurlTransport*>(self);
  auto it = t->sockets_.find(fd);
  if (it == t->sockets_.end() || !it->second->ours) return ::close(fd);
  auto s = std::move(it->second);
  t->sockets_.erase(it);
  s->gone = true;
  boost::system::error_code ec;
  s->sock.close(ec);  // queued waits end as aborted
  return ec ? -1 : 0;
}

int CurlTransport::socket_cb(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* t = static_cast<CurlTransport*>(self);
  auto it = t->sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == t->sockets_.end()) return 0;
    if (!it->second->ours) {
      it->second->let_go();
      t->sockets_.erase(it);
      return 0;
    }
    // libcurl may already have closed the descriptor (it does so without the
    // close callback for a connection it gives up while connecting), and its
    // number may belong to someone else by now: the registration is left
    // untouched here and renewed only when libcurl watches the socket again.
    it->second->want = 0;
    return 0;
  }
  if (it == t->sockets_.end()) {
    auto s = std::make_shared<Socket>(t->io_, fd, false);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int family = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? addr.ss_family : AF_INET;
    if (!s->assign(family)) return -1;
    it = t->sockets_.emplace(fd, std::move(s)).first;
  }
  if (it->second->ours && it->second->watched_for_writing && !(what & CURL_POLL_OUT) && !t->renew(it->second))
    return -1;
  t->watch(it->second, what);
  return 0;
}

// The reactor keeps watching a descriptor for writing once it has waited
// for that (connecting, a large upload), and each write then wakes it when
// the peer acknowledges: when libcurl stops watching for writing, the
// descriptor is registered afresh, for reading only.
bool CurlTransport::renew(std::shared_ptr<Socket>& s) {
  const curl_socket_t fd = s->fd;
  auto fresh = std::make_shared<Socket>(io_, fd, true);
  s->let_go();  // its queued waits end as aborted and are dropped
  if (!fresh->assign(s->family)) {
    sockets_.erase(fd);  // libcurl closes it as one that is not the transport's
    return false;
  }
  s = std::move(fresh);  // want 0: what libcurl watches now is checked at once
  return true;
}

int CurlTransport::timer_cb(CURLM*, long timeout_ms, void* self) {
  auto* t = static_cast<CurlTransport*>(self);
  t->due_now_ = false;
  if (timeout_ms < 0) {
    t->deadline_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    t->deadline_.reset();
    t->run_timeout_soon();
    return 0;
  }
  auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  t->deadline_ = when;
  if (!t->timer_waiting_ || when < t->timer_expiry_) t->arm_timer(when);
  return 0;
}

void CurlTransport::arm_timer(std::chrono::steady_clock::time_point when) {
  timer_expiry_ = when;
  timer_waiting_ = true;
  timer_.expires_at(when);  // a wait still queued ends now, as stale
  timer_.async_wait(boost::asio::bind_executor(strand_, [this, gen = ++timer_generation_](boost::system::error_code) {
    if (gen != timer_generation_) return;
    timer_waiting_ = false;
    on_timer();
  }));
}

void CurlTransport::on_timer() {
  if (!deadline_) return;
  if (*deadline_ > std::chrono::steady_clock::now()) return arm_timer(*deadline_);
  deadline_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
}

// ---- readiness -----------------------------------------------------------------------

// The reactor reports a descriptor's readiness only as it changes, so a wait
// queued after the change would miss it: a direction libcurl starts to watch
// is checked once at once, and a wait is queued again before libcurl reads.
void CurlTransport::watch(const std::shared_ptr<Socket>& s, int what) {
  int want = ((what & CURL_POLL_IN) ? CURL_CSELECT_IN : 0) | ((what & CURL_POLL_OUT) ? CURL_CSELECT_OUT : 0);
  int added = want & ~s->want;
  s->want = want;
  if (want & CURL_CSELECT_IN) arm(s, false);
  if (want & CURL_CSELECT_OUT) arm(s, true);
  if (!added) return;
  pollfd pfd{s->fd,
             static_cast<short>(((added & CURL_CSELECT_IN) ? POLLIN : 0) | ((added & CURL_CSELECT_OUT) ? POLLOUT : 0)),
             0};
  if (::poll(&pfd, 1, 0) <= 0) return;
  int ready = 0;
  if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) ready |= added & CURL_CSELECT_IN;
  if (pfd.revents & (POLLOUT | POLLHUP | POLLERR)) ready |= added & CURL_CSELECT_OUT;
  if (!ready) return;
  boost::asio::defer(strand_, [this, s, ready] {
    if (s->gone) return;
    int events = ready & s->want;
    if (events) act(s->fd, events);
  });
}

void CurlTransport::arm(const std::shared_ptr<Socket>& s, bool write) {
  if (s->gone || s->waiting[write]) return;
  s->waiting[write] = true;
  if (write) s->watched_for_writing = true;
  s->sock.async_wait(write ? boost::asio::socket_base::wait_write : boost::asio::socket_base::wait_read,
                     boost::asio::bind_executor(strand_, [this, s, write](boost::system::error_code ec) {
                       s->waiting[write] = false;
                       if (ec || s->gone) return;  // closed, let go, or cancelled with its transfer
                       on_ready(s, write);
                     }));
}

void CurlTransport::on_ready(const std::shared_ptr<Socket>& s, bool write) {
  int bit = write ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
  if (!(s->want & bit)) return;
  arm(s, write);
  act(s->fd, bit);
}

void CurlTransport::run_timeout_soon() {
  due_now_ = true;
  if (timeout_queued_) return;
  timeout_queued_ = true;
  boost::asio::defer(strand_, [this] {
    timeout_queued_ = false;
    if (!due_now_) return;
    due_now_ = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  });
}

}  // namespace velkin
