#pragma once
// The PATH of the user's login shell, and PATH-style lists.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkin {

// Runs `$SHELL -lc 'printf %s "$PATH"'` ("/bin/sh" when SHELL is unset or not
// UTF-8) with no input and answers what it printed. When the shell ran but
// failed, printed nothing or did not finish in time, answers this process's
// own PATH; none when the shell cannot be started (or that PATH is unset).
// Blocks the calling thread while the shell runs.
std::optional<std::string> login_shell_path();
// The same on the async runtime, without blocking a worker.
boost::asio::awaitable<std::optional<std::string>> login_shell_path_async();

// Splits at every ":"; empty pieces are kept ("" gives one empty piece).
std::vector<std::string> split_colon_list(std::string_view text);

}  // namespace velkin
