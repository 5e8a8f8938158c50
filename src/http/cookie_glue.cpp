/*
 * Connects the send path to the project cookie jars held in HttpState: it builds the Cookie header
 * before a request and stores Set-Cookie values after a response. AppErrors thrown by the jar are
 * caught here and handed back as SendError values. Storing is asynchronous: store_set_cookies
 * returns a OneShot that store_now fills later, usually from a runtime worker.
 */
#include "http/cookie_glue.hpp"

#include <boost/asio/post.hpp>

#include "base/clock.hpp"
#include "dispatch/runtime.hpp"
#include "store/project_jars.hpp"

namespace velkin {

namespace {
// The kind is "io" whatever the AppError's code was; the code survives only as a prefix of the
// message.
SendError jar_error(const AppError& e) { return SendError{"io", e.code + ": " + e.message}; }
}  // namespace

std::variant<std::string, SendError> cookie_header_for(HttpState& state, const std::string& project_id,
                                                       const std::string& url) {
  try {
    return state.cookie_jars.cookie_header(project_id, url, now_ms());
  } catch (const AppError& e) {
    return jar_error(e);
  }
}

namespace {

// Sets the outcome on each path: from the callback when a change was committed or failed, directly
// when nothing changed, and from the catch when the jar throws. A path that left it unset would
// keep the waiting caller waiting.
void store_now(HttpState& state, const std::string& project_id, const std::string& url,
               const std::vector<std::string>& set_cookie_values, const OneShot<std::optional<SendError>>& outcome) {
  try {
    bool changed = state.cookie_jars.store_from_response(project_id, url, set_cookie_values, now_ms(),
                                                         [outcome](std::optional<AppError> failure) {
                                                           if (failure)
                                                             outcome.set(jar_error(*failure));
                                                           else
                                                             outcome.set(std::nullopt);
                                                         });
    if (!changed) outcome.set(std::nullopt);
  } catch (const AppError& e) {
    outcome.set(jar_error(e));
  }
}

}  // namespace

OneShot<std::optional<SendError>> store_set_cookies(const std::shared_ptr<HttpState>& state,
                                                    const std::string& project_id, const std::string& url,
                                                    std::vector<std::string> set_cookie_values) {
  // The caller and the posted work hold the same outcome. The work also takes copies of the
  // strings and a share of the state, because it can run after the caller's references are gone.
  OneShot<std::optional<SendError>> outcome;
  if (set_cookie_values.empty()) {
    // With no values there is no change to commit, so this stays on the calling thread; it is
    // still made so that a jar that cannot be loaded is reported.
    store_now(*state, project_id, url, set_cookie_values, outcome);
    return outcome;
  }
  // A change may commit on the thread that stores it, and waits for the disk.
  boost::asio::post(Runtime::current().executor(), [state, project_id, url, values = std::move(set_cookie_values),
                                                    outcome] { store_now(*state, project_id, url, values, outcome); });
  return outcome;
}

std::vector<CookieRecord> response_cookie_records(const std::vector<std::string>& set_cookie_values) {
  std::vector<CookieRecord> out;
  // Values that do not parse are dropped silently; the rest keep their order, repeats included.
  for (const auto& v : set_cookie_values)
    if (auto c = parse_set_cookie(v)) out.push_back(response_cookie_record(*c));
  return out;
}

}  // namespace velkin
