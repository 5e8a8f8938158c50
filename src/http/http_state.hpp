#pragma once
// The HTTP part of the engine state: the store handle, the cached clients,
// the sends in flight, the cached response bodies and the cookie-jar lock.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/app_error.hpp"
#include "http/wire.hpp"
#include "store/store.hpp"

namespace velkin {

struct HttpState;

// The settings every exchange made through one client shares. Immutable once
// built; the transport's connection pool keeps connections apart by these
// settings, so a client that does not verify certificates never lends a
// connection to one that does.
struct HttpClient {
  bool verify_tls = true;
  // PEM roots to trust instead of the defaults: the system's roots followed
  // by the extra certificates of the client's CA file. Empty: the defaults.
  std::string ca_bundle;
  // The proxy for every scheme, as the transport takes it; none: the
  // system's proxy settings (the proxy environment variables).
  std::optional<std::string> proxy;
};

class ClientCache {
 public:
  // The client for the request's TLS, CA and proxy settings, built on the
  // first use of a key and shared afterwards; or a send error of kind
  // "invalid_request".
  std::variant<std::shared_ptr<const HttpClient>, SendError> client_for(const WireRequest& request);
  size_t size() const;

  // "true||" for the defaults.
  static std::string key_for(const WireRequest& request);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const HttpClient>> clients_;
};

// Stops a running send.
class AbortHandle {
 public:
  virtual ~AbortHandle() = default;
  virtual void abort() = 0;
};

class InflightRequests {
 public:
  void register_send(const std::string& id, std::shared_ptr<AbortHandle> handle);
  // Removes the entry and aborts its task; an unknown id does nothing.
  void cancel(const std::string& id);
  // Removes the entry for id only while it still holds this task's handle.
  void unregister(const std::string& id, const AbortHandle* task);
  bool contains(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AbortHandle>> entries_;
};

struct CachedBody {
  std::string id;
  // Shared, so that readers take the bytes out of the cache's lock cheaply
  // and render or write them after releasing it.
  std::shared_ptr<const std::string> bytes;
  std::optional<std::string> content_type;
};

class BodyCache {
 public:
  static constexpr size_t kMaxEntries = 20;
  static constexpr uint64_t kMaxBytes = 268435456;

  void store(const std::string& id, std::string bytes, std::optional<std::string> content_type);
  bool contains(const std::string& id) const;
  // {"text": ...} or {"base64": ...} of the whole body; none when not cached.
  std::optional<json> full_body(const std::string& id) const;
  // Replaces the file at `path` with the raw bytes, the way fs.writeText
  // writes; AppError not_found or io. The file is written without the lock.
  void save_to_file(const std::string& id, const std::string& path) const;

 private:
  // A copy of the entry's reference (the bytes are shared); none when not cached.
  std::optional<CachedBody> find(const std::string& id) const;
  mutable std::mutex mutex_;
  std::deque<CachedBody> entries_;
  uint64_t total_ = 0;
};

// not_found "no cached body for {id}"
AppError no_cached_body(const std::string& id);

struct HttpState {
  explicit HttpState(std::shared_ptr<Store> s) : store(std::move(s)) {}

  std::shared_ptr<Store> store;
  ClientCache clients;
  InflightRequests inflight;
  BodyCache bodies;
  // Held across each load, change and save of a project's cookie jar; taken
  // before the store's mutex.
  std::mutex cookie_jar_lock;
};

}  // namespace velkin
