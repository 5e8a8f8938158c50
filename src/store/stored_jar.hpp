#pragma once
// The project's jar as the store keeps it: one row of the cookies table
// holding the jar's JSON form, and the cookies.* operations on that row.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/cookie_jar.hpp"
#include "store/store.hpp"

namespace velkin {

// The jar's stored form: a two-space indented JSON array of
// {raw_cookie, path, domain, expires} and one line feed.
std::string write_stored_jar(const CookieJar& jar);
// Throws AppError "cookies" "corrupt cookie jar: {reason}".
CookieJar read_stored_jar(std::string_view text);

// The project's jar ("SELECT jar FROM cookies", read on a reader connection,
// so that it waits for no commit); empty when it has no row.
CookieJar load_cookie_jar(Store& store, const std::string& project_id);
// The project's row as stored (nullopt when it has none), read the same way.
std::optional<std::string> read_cookie_row(Store& store, const std::string& project_id);
// Whether the project's row holds exactly `text` (nullopt: it has no row),
// read the same way and compared without a copy.
bool cookie_row_holds(Store& store, const std::string& project_id, const std::optional<std::string>& text);
// Writes the whole jar as the project's row (one upsert).
void save_cookie_jar(Store& store, const std::string& project_id, const CookieJar& jar);
// The write of the stored form `text` as the project's row (one upsert), for
// a commit round.
Store::Write cookie_row_write(std::string project_id, std::shared_ptr<const std::string> text);
// Writes the stored form `text` as the project's row. The write joins the
// store's next commit round (so that sends reading the data version meanwhile
// do not wait for its sync); this returns once it is durable.
void save_stored_jar_text(Store& store, const std::string& project_id, const std::string& text);

// The unexpired cookies as the cookies.list result carries them.
std::vector<CookieRecord> cookie_records(const CookieJar& jar, int64_t now_ms);
// Removes the project's row ("DELETE FROM cookies").
void delete_cookie_row(Store& store, const std::string& project_id);

// The cookies.* operations straight on the stored row. `jar_lock` is the cookie-jar lock,
// taken before the store's mutex.
std::vector<CookieRecord> list_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id,
                                       int64_t now_ms);
void delete_cookie(std::mutex& jar_lock, Store& store, const std::string& project_id, const std::string& domain,
                   const std::string& path, const std::string& name);
void clear_cookies(std::mutex& jar_lock, Store& store, const std::string& project_id);

}  // namespace velkin
