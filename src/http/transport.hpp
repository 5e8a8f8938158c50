#pragma once
// The transport under every HTTP exchange: one libcurl multi handle driven
// by its own thread. A transfer is one easy handle with callbacks that run
// on that thread; it can be cancelled at any moment from any thread.
#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velkin {

class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  CURL* easy() const { return easy_; }
  // Keeps what the easy handle points at alive as long as the handle.
  void keep(curl_slist* list);
  void keep(curl_mime* mime);
  const std::string& keep(std::string text);
  void keep(std::shared_ptr<const void> owner);

  // Callbacks, called on the transport thread. on_header gets each raw
  // header line (CRLF included); on_data each body chunk; either returns
  // false to stop the transfer. on_done is called exactly once at the end.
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
};

class CurlTransport {
 public:
  // Connections the send transport keeps open at once, to one host (name and
  // port) and in all; further transfers wait for a free connection.
  static constexpr long kMaxHostConnections = 32;
  static constexpr long kMaxConnections = 128;

  // The transport of one-shot sends, with the connection caps above; its
  // thread starts on first use.
  static CurlTransport& instance();
  // The transport of long-lived streams (server-sent events), which would
  // hold the send transport's connections for as long as they run: uncapped.
  static CurlTransport& streaming();

  // Adds the transfer; its on_done is called exactly once, also when the
  // handle cannot be added or the transfer is cancelled.
  void start(std::shared_ptr<HttpTransfer> transfer);
  // Stops the transfer at once; on_done then reports
  // CURLE_ABORTED_BY_CALLBACK. Does nothing for a transfer already done.
  void cancel(const std::shared_ptr<HttpTransfer>& transfer);

 private:
  CurlTransport(long max_host_connections, long max_connections);
  void run();

  struct Command {
    bool add;
    std::shared_ptr<HttpTransfer> transfer;
  };
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Command> queue_;
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> running_;
  std::thread thread_;
};

}  // namespace velkin
