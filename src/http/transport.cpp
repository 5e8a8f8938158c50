#include "http/transport.hpp"

namespace velkin {

HttpTransfer::HttpTransfer() : easy_(curl_easy_init()) {
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::header_cb);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::write_cb);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
}

HttpTransfer::~HttpTransfer() {
  curl_easy_cleanup(easy_);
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

namespace {
void global_init_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
  }();
  (void)done;
}
}  // namespace

// Both live until the process ends; their threads are never joined.
CurlTransport& CurlTransport::instance() {
  static CurlTransport* transport = [] {
    global_init_once();
    return new CurlTransport(kMaxHostConnections, kMaxConnections);
  }();
  return *transport;
}

CurlTransport& CurlTransport::streaming() {
  static CurlTransport* transport = [] {
    global_init_once();
    return new CurlTransport(0, 0);
  }();
  return *transport;
}

// 0: no cap.
CurlTransport::CurlTransport(long max_host_connections, long max_connections) : multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, max_host_connections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
  thread_ = std::thread([this] { run(); });
  thread_.detach();
}

void CurlTransport::start(std::shared_ptr<HttpTransfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({true, std::move(transfer)});
  }
  curl_multi_wakeup(multi_);
}

void CurlTransport::cancel(const std::shared_ptr<HttpTransfer>& transfer) {
  if (!transfer) return;
  transfer->cancelled_.store(true);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({false, transfer});
  }
  curl_multi_wakeup(multi_);
}

void CurlTransport::run() {
  std::vector<Command> commands;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      commands.swap(queue_);
    }
    for (auto& c : commands) {
      CURL* easy = c.transfer->easy();
      if (c.add) {
        if (c.transfer->cancelled()) {
          c.transfer->finish(CURLE_ABORTED_BY_CALLBACK);
          continue;
        }
        CURLMcode mc = curl_multi_add_handle(multi_, easy);
        if (mc != CURLM_OK) {
          c.transfer->finish(CURLE_FAILED_INIT);
          continue;
        }
        running_[easy] = c.transfer;
      } else {
        auto it = running_.find(easy);
        if (it == running_.end()) continue;
        auto transfer = std::move(it->second);
        running_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        transfer->finish(CURLE_ABORTED_BY_CALLBACK);
      }
    }
    commands.clear();

    int still = 0;
    curl_multi_perform(multi_, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = running_.find(easy);
      curl_multi_remove_handle(multi_, easy);
      if (it == running_.end()) continue;
      auto transfer = std::move(it->second);
      running_.erase(it);
      transfer->finish(code);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace velkin
