#pragma once
// The git methods: each resolves the folder, runs git and shapes the answer.
#include <boost/asio/awaitable.hpp>

#include "git/records.hpp"

namespace velkin::git {

boost::asio::awaitable<json> git_info(DirParams p);
boost::asio::awaitable<json> git_status(DirParams p);
boost::asio::awaitable<json> git_fetch(DirParams p);
boost::asio::awaitable<json> git_incoming(DirParams p);
boost::asio::awaitable<json> git_log(LogParams p);
boost::asio::awaitable<json> git_show(ShowParams p);
boost::asio::awaitable<json> git_pull(DirParams p);
boost::asio::awaitable<json> git_commit(CommitParams p);
boost::asio::awaitable<json> git_push(DirParams p);

// Whether a file's text has a line that begins with a conflict marker.
bool has_conflict_markers(std::string_view text);

}  // namespace velkin::git
