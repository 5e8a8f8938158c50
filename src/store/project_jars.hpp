#pragma once
// The projects' cookie jars kept in memory: each project's jar is loaded from
// the store once and then read and changed in memory behind the jar's own
// lock. A change is written to the store before the call that made it
// returns; changes made while another write of the same jar is under way go
// out together in the next write. A jar holding no unwritten change is
// loaded again when something other than this store (another process,
// another connection) changed its row: a use whose store connection is free
// compares its data version with the jar's; one that finds it busy, or the
// version moved, compares the row (read on a reader connection) with the
// text last loaded or written. No use waits for a commit.
//
// Lock order: a jar's write lock, then the jar's lock, then the store's mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    std::mutex writing;  // one write of this jar at a time
    std::mutex mutex;    // guards the members below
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
  };

  std::shared_ptr<Jar> jar(const std::string& project_id);
  // With `j.mutex` held: loads the jar when it is not in memory or its row
  // was changed by someone else.
  void make_current(Jar& j);
  // Writes the jar unless change `change` is already written; throws the
  // failure of the write that lost it.
  void write(Jar& j, uint64_t change);
  // With `j.mutex` held: the memory goes; changes not yet written count as
  // lost (a failed write) or as settled (the row was cleared or replaced).
  static void drop(Jar& j, bool lost);

  std::shared_ptr<Store> store_;
  std::mutex mutex_;  // guards jars_
  std::unordered_map<std::string, std::shared_ptr<Jar>> jars_;
};

}  // namespace velkin
