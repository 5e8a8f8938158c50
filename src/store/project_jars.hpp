#pragma once
// The projects' cookie jars kept in memory: each project's jar is loaded from
// the store once and then read and changed in memory behind the jar's own
// lock. Every change is written to the store (joining the store's commit
// rounds) before the call that made it is answered; changes made while a
// write of the same jar is under way go out together in the next write, so
// that a jar has at most one write in flight and one round writes it once.
// A jar holding no unwritten change is loaded again when something other
// than this store (another process, another connection) changed its row: a
// use whose store connection is free compares its data version with the
// jar's; one that finds it busy, or the version moved, compares the row
// (read on a reader connection) with the text last loaded or written. No
// use waits for a commit.
//
// Sends using a jar that is current read it together (the jar's lock taken
// shared); loading, changing and writing it take the lock alone.
//
// Lock order: the jar's lock, then the store's (its version reads' turn,
// then its mutex). Writes are answered with no jar lock held.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/app_error.hpp"
#include "store/cookie_jar.hpp"
#include "store/store.hpp"

namespace velkin {

class ProjectJars {
 public:
  explicit ProjectJars(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  // Every method throws AppError: "cookies" for a corrupt stored jar, "db"
  // when the store fails.

  // The Cookie header text for the URL ("" when no cookie matches).
  std::string cookie_header(const std::string& project_id, std::string_view url, int64_t now_ms);
  // Stores the Set-Cookie values received from the URL; when any parses, the
  // jar is written before this returns. The jar is loaded even without values.
  void store_from_response(const std::string& project_id, std::string_view url,
                           const std::vector<std::string>& set_cookie_values, int64_t now_ms);
  // The same without waiting for the write: when any value parses, `durable`
  // is called exactly once, on whichever thread settles it, after the write
  // holding the change is durable (nullopt) or with the failure that lost it;
  // answers false, without calling it, when nothing changed. Loading the jar
  // throws as above.
  using Durable = std::function<void(std::optional<AppError>)>;
  bool store_from_response(const std::string& project_id, std::string_view url,
                           const std::vector<std::string>& set_cookie_values, int64_t now_ms, Durable durable);

  // The cookies.* operations: the unexpired cookies; removing one by its
  // three keys (the jar is written even when none matched); removing the
  // project's row without reading it.
  std::vector<CookieRecord> list(const std::string& project_id, int64_t now_ms);
  void remove(const std::string& project_id, const std::string& domain, const std::string& path,
              const std::string& name);
  void clear(const std::string& project_id);

  // Drops the memory of one project's jar (the project was deleted) or of
  // every jar (the database was replaced); changes not yet written are not.
  void forget(const std::string& project_id);
  void forget_all();

 private:
  struct Jar {
    explicit Jar(std::string id) : project_id(std::move(id)) {}
    const std::string project_id;
    std::shared_mutex mutex;  // guards the members below
    bool loaded = false;
    // The row's text as last loaded or written (nullopt: no row).
    std::optional<std::string> stored;
    // The store's data version when the row last held `stored` (-1: unknown).
    int64_t data_version = -1;
    CookieJar jar;
    uint64_t changes = 0;  // changes made in memory so far
    uint64_t written = 0;  // changes up to this one are written (or were dropped with the jar)
    uint64_t failed = 0;   // unwritten changes up to this one were lost to a failed write
    std::optional<AppError> failure;
    bool writing = false;  // a write of this jar is in flight
    // Those waiting for their change to be written, with its number.
    std::vector<std::pair<uint64_t, Durable>> waiting;
    std::condition_variable_any settled;  // no write in flight and none waiting
  };
  using Answers = std::vector<std::pair<Durable, std::optional<AppError>>>;

  std::shared_ptr<Jar> jar(const std::string& project_id);
  // With `j.mutex` held in either mode: the jar in memory can be used as it
  // is (it holds changes not yet written, or nobody else committed since it
  // was last known to match its row).
  bool current(const Jar& j);
  // With `j.mutex` held: loads the jar when it is not in memory or its row
  // was changed by someone else.
  void make_current(Jar& j);
  // Calls `durable` once change `change` is written or lost; starts a write
  // of the jar unless one is in flight (its end starts the next).
  static void write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j, uint64_t change,
                    Durable durable);
  // With `lock` held on `j.mutex`, no write in flight and someone waiting:
  // writes every change made so far; lets the lock go.
  static void start_write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j,
                          std::unique_lock<std::shared_mutex>& lock);
  // A write ended: settles those it covers, starts the next if any wait.
  static void end_write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j, uint64_t through,
                        const std::shared_ptr<const std::string>& text, std::optional<AppError> failure);
  // With `j.mutex` held: takes out those whose change is written or lost.
  static Answers take_settled(Jar& j);
  static void answer(Answers& answers);
  // With `j.mutex` held: the memory goes; changes not yet written count as
  // lost (a failed write) or as settled (the row was cleared or replaced).
  static void drop(Jar& j, bool lost);

  std::shared_ptr<Store> store_;
  std::shared_mutex mutex_;  // guards jars_
  std::unordered_map<std::string, std::shared_ptr<Jar>> jars_;
};

}  // namespace velkin
