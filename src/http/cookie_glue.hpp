#pragma once
// The project cookie jar as the send path uses it: cookies sent with a
// request, Set-Cookie values stored from a response, and the cookies a
// response reports.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/http_state.hpp"
#include "http/one_shot.hpp"
#include "http/wire.hpp"

namespace velkin {

// The Cookie header text for the URL from the project's jar ("" when no
// cookie matches); kind "io" when the jar cannot be loaded.
std::variant<std::string, SendError> cookie_header_for(HttpState& state, const std::string& project_id,
                                                       const std::string& url);

// Stores the Set-Cookie values received from the URL in the project's jar.
// The outcome is set once the change is durable in the store (nullopt; at
// once when nothing changed), or with kind "io" when the jar cannot be loaded
// or written. The jar is loaded even without values. Values are stored on the
// runtime's workers: the caller never waits for a commit.
OneShot<std::optional<SendError>> store_set_cookies(const std::shared_ptr<HttpState>& state,
                                                    const std::string& project_id, const std::string& url,
                                                    std::vector<std::string> set_cookie_values);

// The values that parse as cookies, as a response reports them.
std::vector<CookieRecord> response_cookie_records(const std::vector<std::string>& set_cookie_values);

}  // namespace velkin
