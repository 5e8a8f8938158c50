/*
 * Reads, stores and deletes secrets in the desktop's Secret Service through libsecret, blocking
 * the caller until the service answers or a time limit cancels the call. An operation takes the
 * function table from lib(), starts a Watchdog, opens a Service with its cancellable, and then
 * searches, stores or clears by service and account. The Watchdog is declared before the Service,
 * so the connection is released before the cancellable. Failures leave as KeychainError, so what
 * libsecret handed out by raw pointer has to be released before throwing.
 */
#include "store/keychain.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/lazy_library.hpp"

#ifndef VELKIN_LIBSECRET_SONAME
#error "VELKIN_LIBSECRET_SONAME must name the libsecret the build was made against"
#endif

#ifndef VELKIN_APP_ID
// Used both as the schema's name and as the first argument of the entries that keychain_entry
// makes; a build may define its own.
#define VELKIN_APP_ID "dev.velkin.app"
#endif

namespace velkin {

namespace {

// Counted from the Watchdog's construction and shared by the whole operation: in set_password,
// opening the service, finding the keyring and storing the item together get these ten seconds.
constexpr auto kCallLimit = std::chrono::seconds(10);

[[noreturn]] void fail(KeychainError::Kind kind, std::string message) { throw KeychainError{kind, std::move(message)}; }

// libsecret (and the GLib it brings) is opened on the first key store call,
// not when the program starts. GLib's functions are found through
// libsecret's own dependencies.
#define VELKIN_SECRET_FUNCTIONS(X)                          \
  X(service_get, secret_service_get_sync)                   \
  X(service_search, secret_service_search_sync)             \
  X(service_store, secret_service_store_sync)               \
  X(service_clear, secret_service_clear_sync)               \
  X(collection_for_alias, secret_collection_for_alias_sync) \
  X(collection_locked, secret_collection_get_locked)        \
  X(item_locked, secret_item_get_locked)                    \
  X(item_secret, secret_item_get_secret)                    \
  X(value_new, secret_value_new)                            \
  X(value_text, secret_value_get_text)                      \
  X(value_unref, secret_value_unref)                        \
  X(error_free, g_error_free)                               \
  X(cancellable_new, g_cancellable_new)                     \
  X(cancellable_cancel, g_cancellable_cancel)               \
  X(object_unref, g_object_unref)                           \
  X(hash_table_new_full, g_hash_table_new_full)             \
  X(hash_table_insert, g_hash_table_insert)                 \
  X(hash_table_unref, g_hash_table_unref)                   \
  X(str_hash, g_str_hash)                                   \
  X(str_equal, g_str_equal)                                 \
  X(strdup, g_strdup)                                       \
  X(free, g_free)                                           \
  X(list_free_full, g_list_free_full)

struct SecretApi {
// Each pointer takes its type from the library's header, so a call with wrong arguments fails to
// compile although the symbol is looked up by name.
#define VELKIN_SECRET_MEMBER(member, symbol) decltype(&::symbol) member;
  VELKIN_SECRET_FUNCTIONS(VELKIN_SECRET_MEMBER)
#undef VELKIN_SECRET_MEMBER
};

// The functions; throws KeychainError when libsecret cannot be loaded.
const SecretApi& lib() {
#define VELKIN_SECRET_NAME(member, symbol) #symbol,
  static LazyLibrary library("libsecret", VELKIN_LIBSECRET_SONAME, {VELKIN_SECRET_FUNCTIONS(VELKIN_SECRET_NAME)});
#undef VELKIN_SECRET_NAME
  // Set once, on the first call. A failed load is remembered as null, so later calls throw again
  // without another attempt.
  static const SecretApi* const api = []() -> const SecretApi* {
    void* const* at = library.resolve();
    if (!at) return nullptr;
    static SecretApi table;
    size_t i = 0;
// Addresses are taken in the order of the names given to the library, both expanded from the one
// list: service_get gets at[0], service_search at[1]. A new function therefore needs only its line
// in that list.
#define VELKIN_SECRET_ASSIGN(member, symbol) table.member = reinterpret_cast<decltype(table.member)>(at[i++]);
    VELKIN_SECRET_FUNCTIONS(VELKIN_SECRET_ASSIGN)
#undef VELKIN_SECRET_ASSIGN
    return &table;
  }();
  if (!api) fail(KeychainError::Other, library.error());
  return *api;
}

const SecretSchema* schema() {
  // Items are matched by their attributes alone, not by the schema's name. The entry with a null
  // name ends the attribute list.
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

[[noreturn]] void fail_gerror(GError* err, const char* what) {
  // The text is copied before the error that owns it is freed; `what` serves only when a call
  // failed without giving an error.
  std::string msg = err ? err->message : what;
  if (err) lib().error_free(err);
  fail(KeychainError::Other, msg);
}

// A session bus must be reachable without starting one.
void require_session_bus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set address is accepted untested; if nothing answers there, opening the service reports it.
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
      : cancellable_(lib().cancellable_new()), thread_([this] {
          std::unique_lock<std::mutex> lock(m_);
          // The predicate covers a wake-up without cause and an operation that ended before this
          // wait began. The call is cancelled only if the limit passes with done_ still false.
          if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) lib().cancellable_cancel(cancellable_);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    // Wakes the thread at once; otherwise the join could last for the rest of the limit. The join
    // comes before the unref because the thread may still be using the cancellable.
    cv_.notify_all();
    thread_.join();
    lib().object_unref(cancellable_);
  }
  GCancellable* get() { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last so that the mutex, the condition and the flag exist before the thread starts
  // using them.
  std::thread thread_;
};

struct Service {
  SecretService* service = nullptr;
  explicit Service(GCancellable* c) {
    require_session_bus();
    GError* err = nullptr;
    service = lib().service_get(SECRET_SERVICE_OPEN_SESSION, c, &err);
    if (!service) fail_gerror(err, "the Secret Service is not available");
  }
  ~Service() {
    if (service) lib().object_unref(service);
  }
};

// The table owns copies of its keys and values and frees them with itself; the caller must unref
// it.
GHashTable* attributes(const std::string& service, const std::string& account) {
  const SecretApi& g = lib();
  GHashTable* attrs = g.hash_table_new_full(g.str_hash, g.str_equal, g.free, g.free);
  g.hash_table_insert(attrs, g.strdup("service"), g.strdup(service.c_str()));
  g.hash_table_insert(attrs, g.strdup("account"), g.strdup(account.c_str()));
  return attrs;
}

}  // namespace

KeychainEntry keychain_entry(const std::string& account) { return KeychainEntry(VELKIN_APP_ID, account); }

std::string KeychainEntry::get_password() const {
  const SecretApi& s = lib();
  Watchdog dog;
  Service svc(dog.get());
  GHashTable* attrs = attributes(service_, account_);
  GError* err = nullptr;
  // Without the flag for all matches the list holds one item at most, and without the unlock flag
  // a locked item stays locked.
  GList* items = s.service_search(svc.service, schema(), attrs, SECRET_SEARCH_LOAD_SECRETS, dog.get(), &err);
  s.hash_table_unref(attrs);
  if (err) fail_gerror(err, "search failed");
  // An empty list is null too, so only the error checked above tells a failed search from no
  // match.
  if (!items) fail(KeychainError::NoEntry, "No matching entry found in secure storage");
  SecretItem* item = static_cast<SecretItem*>(items->data);
  bool locked = s.item_locked(item);
  SecretValue* value = locked ? nullptr : s.item_secret(item);
  std::string text;
  bool ok = false, bad_encoding = false;
  if (value) {
    const gchar* t = s.value_text(value);
    if (t) {
      // Copied now, because the characters belong to the value released below.
      text = t;
      ok = true;
    } else {
      bad_encoding = true;
    }
    s.value_unref(value);
  }
  // Outcomes wait in flags until the value and the list are released, since fail() throws past any
  // later clean-up.
  s.list_free_full(items, s.object_unref);
  if (bad_encoding) fail(KeychainError::BadEncoding, "Data is not UTF-8 encoded");
  if (!ok) fail(KeychainError::Other, locked ? "the keyring is locked" : "the item's secret cannot be read");
  return text;
}

void KeychainEntry::set_password(const std::string& text) const {
  const SecretApi& s = lib();
  Watchdog dog;
  Service svc(dog.get());
  GError* err = nullptr;
  // Refuse a locked or missing default keyring instead of prompting for it.
  SecretCollection* coll =
      s.collection_for_alias(svc.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, dog.get(), &err);
  if (err) fail_gerror(err, "no default keyring");
  if (!coll) fail(KeychainError::Other, "no default keyring");
  bool locked = s.collection_locked(coll);
  s.object_unref(coll);
  if (locked) fail(KeychainError::Other, "the keyring is locked");
  GHashTable* attrs = attributes(service_, account_);
  SecretValue* value = s.value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
  std::string label = service_ + " " + account_;
  // An item with the same attributes in the default keyring is updated, not duplicated.
  gboolean ok =
      s.service_store(svc.service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, dog.get(), &err);
  s.value_unref(value);
  s.hash_table_unref(attrs);
  if (!ok) fail_gerror(err, "the item cannot be stored");
}

void KeychainEntry::delete_password() const {
  const SecretApi& s = lib();
  Watchdog dog;
  Service svc(dog.get());
  GHashTable* attrs = attributes(service_, account_);
  GError* err = nullptr;
  gboolean removed = s.service_clear(svc.service, schema(), attrs, dog.get(), &err);
  s.hash_table_unref(attrs);
  if (err) fail_gerror(err, "the item cannot be deleted");
  // No error and nothing removed means no item matched, so deleting an entry twice in a row gives
  // NoEntry the second time.
  if (!removed) fail(KeychainError::NoEntry, "No matching entry found in secure storage");
}

}  // namespace velkin
