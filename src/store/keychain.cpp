#include "store/keychain.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef VELKIN_APP_ID
#define VELKIN_APP_ID "dev.velkin.app"
#endif

namespace velkin {

namespace {

constexpr auto kCallLimit = std::chrono::seconds(10);

const SecretSchema* schema() {
  static const SecretSchema s = {VELKIN_APP_ID,
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

[[noreturn]] void fail(KeychainError::Kind kind, std::string message) { throw KeychainError{kind, std::move(message)}; }

[[noreturn]] void fail_gerror(GError* err, const char* what) {
  std::string msg = err ? err->message : what;
  if (err) g_error_free(err);
  fail(KeychainError::Other, msg);
}

// A session bus must be reachable without starting one.
void require_session_bus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string path = std::string(runtime) + "/bus";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  fail(KeychainError::Other, "no session bus: the Secret Service is not available");
}

// Cancels the calls of one operation when they take longer than the limit.
class Watchdog {
 public:
  Watchdog()
      : cancellable_(g_cancellable_new()), thread_([this] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Service {
  SecretService* service = nullptr;
  explicit Service(GCancellable* c) {
    require_session_bus();
    GError* err = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, c, &err);
    if (!service) fail_gerror(err, "the Secret Service is not available");
  }
  ~Service() {
    if (service) g_object_unref(service);
  }
};

GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attrs, g_strdup("account"), g_strdup(account.c_str()));
  return attrs;
}

}  // namespace

KeychainEntry keychain_entry(const std::string& account) { return KeychainEntry(VELKIN_APP_ID, account); }

std::string KeychainEntry::get_password() const {
  Watchdog dog;
  Service svc(dog.get());
  GHashTable* attrs = attributes(service_, account_);
  GError* err = nullptr;
  GList* items = secret_service_search_sync(svc.service, schema(), attrs, SECRET_SEARCH_LOAD_SECRETS, dog.get(), &err);
  g_hash_table_unref(attrs);
  if (err) fail_gerror(err, "search failed");
  if (!items) fail(KeychainError::NoEntry, "No matching entry found in secure storage");
  SecretItem* item = SECRET_ITEM(items->data);
  bool locked = secret_item_get_locked(item);
  SecretValue* value = locked ? nullptr : secret_item_get_secret(item);
  std::string text;
  bool ok = false, bad_encoding = false;
  if (value) {
    const gchar* t = secret_value_get_text(value);
    if (t) {
      text = t;
      ok = true;
    } else {
      bad_encoding = true;
    }
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (bad_encoding) fail(KeychainError::BadEncoding, "Data is not UTF-8 encoded");
  if (!ok) fail(KeychainError::Other, locked ? "the keyring is locked" : "the item's secret cannot be read");
  return text;
}

void KeychainEntry::set_password(const std::string& text) const {
  Watchdog dog;
  Service svc(dog.get());
  GError* err = nullptr;
  // Refuse a locked or missing default keyring instead of prompting for it.
  SecretCollection* coll =
      secret_collection_for_alias_sync(svc.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, dog.get(), &err);
  if (err) fail_gerror(err, "no default keyring");
  if (!coll) fail(KeychainError::Other, "no default keyring");
  bool locked = secret_collection_get_locked(coll);
  g_object_unref(coll);
  if (locked) fail(KeychainError::Other, "the keyring is locked");
  GHashTable* attrs = attributes(service_, account_);
  SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
  std::string label = service_ + " " + account_;
  gboolean ok = secret_service_store_sync(svc.service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          dog.get(), &err);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  if (!ok) fail_gerror(err, "the item cannot be stored");
}

void KeychainEntry::delete_password() const {
  Watchdog dog;
  Service svc(dog.get());
  GHashTable* attrs = attributes(service_, account_);
  GError* err = nullptr;
  gboolean removed = secret_service_clear_sync(svc.service, schema(), attrs, dog.get(), &err);
  g_hash_table_unref(attrs);
  if (err) fail_gerror(err, "the item cannot be deleted");
  if (!removed) fail(KeychainError::NoEntry, "No matching entry found in secure storage");
}

}  // namespace velkin
