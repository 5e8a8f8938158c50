#pragma once
// The one way the engine runs `git`: discovery, allow-list, fixed flags and
// environment, output caps and time limits.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "git/git_text.hpp"

namespace velkin::git {

struct GitExecutable {
  std::string path;
  std::string version;
};

constexpr int kQuickLimit = 15;    // queries, status, log, diff, add
constexpr int kNetworkLimit = 60;  // fetch, pull, push
constexpr int kCommitLimit = 120;  // commit
constexpr size_t kStdoutCap = 16777216;
constexpr size_t kStderrCap = 65536;

// The git chosen once per process; none when no candidate answers its
// version probe. Once found, later callers get the same answer without
// probing again; after "none", the next caller probes afresh.
boost::asio::awaitable<std::optional<GitExecutable>> find_git();

// Runs one allowed subcommand in `dir`. Throws AppError "git" (not allowed),
// "git_missing", "git_timeout", "too_large" or "io".
boost::asio::awaitable<GitOutput> run_git(std::string dir, std::vector<std::string> args, int timeout_seconds);

// The candidate folders of discovery, in the order they are tried: absolute
// entries of the login shell's PATH, then the fixed folders.
std::vector<std::string> candidate_folders(const std::optional<std::string>& shell_path);
// Keeps existing regular files named git, drops repeats and moves
// /usr/bin/git behind every other candidate.
std::vector<std::string> order_candidates(const std::vector<std::string>& folders);
// The version text of a `git --version` answer.
std::string version_text(std::string_view output);

}  // namespace velkin::git
