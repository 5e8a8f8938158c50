#include "git/operations.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf8.hpp"
#include "git/runner.hpp"

namespace velkin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

struct RepoContext {
  std::string dir;  // canonical folder
  std::string repo_root;
  std::string rel_dir;
};

struct UpstreamRef {
  std::string remote;
  std::string remote_ref;
};

constexpr uint64_t kShowLimit = 2097152;

std::string resolve_folder(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') throw AppError("invalid_params", "dir must be an absolute path");
  std::error_code ec;
  // A NUL would cut the name short and reach another folder.
  fs::path canonical = dir.find('\0') == std::string::npos ? fs::canonical(dir, ec) : fs::path();
  if (canonical.empty() || ec || !fs::is_directory(canonical, ec)) throw AppError("not_found", "folder " + dir);
  return canonical.string();
}

asio::awaitable<RepoContext> repo_root(std::string folder) {
  GitOutput out = co_await run_git(folder, argv("rev-parse", "--show-toplevel"), kQuickLimit);
  if (!out.success) throw classify_git_error("rev-parse", out);
  std::string root = trim(lossy_utf8(out.stdout_bytes));
  std::string rel = rel_dir_of(fs::path(folder), root);
  co_return RepoContext{folder, root, rel};
}

asio::awaitable<RepoContext> open_repo(const std::string& dir) { co_return co_await repo_root(resolve_folder(dir)); }

asio::awaitable<std::optional<std::string>> current_branch(const RepoContext& ctx) {
  GitOutput out = co_await run_git(ctx.dir, argv("symbolic-ref", "-q", "HEAD"), kQuickLimit);
  if (!out.success) co_return std::nullopt;
  std::string ref = trim(lossy_utf8(out.stdout_bytes));
  static const std::string prefix = "refs/heads/";
  if (ref.compare(0, prefix.size(), prefix) != 0) co_return std::nullopt;
  co_return ref.substr(prefix.size());
}

asio::awaitable<std::optional<std::string>> head_sha(const RepoContext& ctx) {
  GitOutput out = co_await run_git(ctx.dir, argv("rev-parse", "-q", "--verify", "HEAD"), kQuickLimit);
  if (!out.success) co_return std::nullopt;
  co_return trim(lossy_utf8(out.stdout_bytes));
}

AppError no_upstream() { return AppError("no_upstream", "The current branch has no upstream. Set one in Git first."); }

asio::awaitable<UpstreamRef> git_upstream(const RepoContext& ctx) {
  auto branch = co_await current_branch(ctx);
  if (!branch) throw no_upstream();
  GitOutput out = co_await run_git(
      ctx.dir, argv("for-each-ref", "--format=%(upstream:remotename)\t%(upstream:remoteref)", "refs/heads/" + *branch),
      kQuickLimit);
  if (!out.success) throw classify_git_error("for-each-ref", out);
  std::string text = trim(lossy_utf8(out.stdout_bytes));
  size_t tab = text.find('\t');
  if (tab == std::string::npos || tab == 0 || tab + 1 == text.size()) throw no_upstream();
  co_return UpstreamRef{text.substr(0, tab), text.substr(tab + 1)};
}

// A remote name is put on git's command line: one that begins with "-" would
// be read as an option.
void check_remote_name(const std::string& sub, const UpstreamRef& up) {
  if (!up.remote.empty() && up.remote[0] == '-')
    throw AppError("git", "git " + sub + " failed: remote name '" + up.remote + "' is not allowed");
}

json commit_json(const Commit& c) {
  json files = json::array();
  for (const auto& f : c.files) files.push_back(json{{"status", f.status}, {"path", f.path}});
  return json{{"sha", c.sha},   {"author", c.author},   {"email", c.email},
              {"date", c.date}, {"subject", c.subject}, {"files", std::move(files)}};
}

asio::awaitable<json> git_log_entries(const RepoContext& ctx, std::optional<std::string> range,
                                      std::optional<std::string> path, uint32_t limit) {
  std::vector<std::string> args = argv("log", "-z", "--no-renames", "--name-status",
                                       "--format=%x1e%H%x1f%an%x1f%ae%x1f%aI%x1f%s", "-n", std::to_string(limit));
  if (range) args.push_back(*range);
  args.push_back("--");
  args.push_back(path ? *path : ".");
  GitOutput out = co_await run_git(ctx.dir, std::move(args), kQuickLimit);
  if (!out.success) throw classify_git_error("log", out);
  json list = json::array();
  for (const auto& c : parse_git_log(lossy_utf8(out.stdout_bytes), ctx.rel_dir)) list.push_back(commit_json(c));
  co_return list;
}

// Built outside the coroutines (see argv).
json unavailable_info() { return json{{"available", false}, {"isRepo", false}}; }
json available_info(const std::string& version) {
  return json{{"available", true}, {"version", version}, {"isRepo", false}};
}
json pull_result(bool updated) { return json{{"updated", updated}, {"from", nullptr}, {"to", nullptr}}; }
json ok_object() { return json{{"ok", true}}; }
json sha_object(const std::string& sha) { return json{{"sha", sha}}; }
json status_json(const StatusEntry& e) {
  return json{{"path", e.path},
              {"index", e.index},
              {"worktree", e.worktree},
              {"conflicted", e.conflicted},
              {"untracked", e.untracked}};
}

}  // namespace

bool has_conflict_markers(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.substr(0, 8) == "<<<<<<< " || line.substr(0, 8) == ">>>>>>> ") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

asio::awaitable<json> git_info(DirParams p) {
  auto git = co_await find_git();
  if (!git) co_return unavailable_info();
  json info = available_info(git->version);
  std::string folder = resolve_folder(p.dir);
  std::optional<RepoContext> ctx;
  try {
    ctx = co_await repo_root(folder);
  } catch (const AppError& e) {
    if (e.code != "not_a_repo") throw;
  }
  if (!ctx) co_return info;
  info["isRepo"] = true;
  info["repoRoot"] = ctx->repo_root;
  info["relDir"] = ctx->rel_dir;
  auto branch = co_await current_branch(*ctx);
  if (branch) info["branch"] = *branch;
  info["detached"] = !branch;
  auto head = co_await head_sha(*ctx);
  if (!head) co_return info;
  info["head"] = *head;
  GitOutput up =
      co_await run_git(ctx->dir, argv("rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"), kQuickLimit);
  if (!up.success) co_return info;
  info["upstream"] = trim(lossy_utf8(up.stdout_bytes));
  GitOutput counts =
      co_await run_git(ctx->dir, argv("rev-list", "--left-right", "--count", "HEAD...@{u}"), kQuickLimit);
  if (!counts.success) co_return info;
  std::istringstream in(trim(lossy_utf8(counts.stdout_bytes)));
  std::string ahead, behind;
  in >> ahead >> behind;
  auto as_u32 = [](const std::string& s) -> std::optional<uint32_t> {
    auto v = parse_unsigned(s);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
  };
  if (auto a = as_u32(ahead)) info["ahead"] = *a;
  if (auto b = as_u32(behind)) info["behind"] = *b;
  co_return info;
}

asio::awaitable<json> git_status(DirParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  GitOutput out = co_await run_git(
      ctx.dir, argv("status", "--porcelain=v2", "-z", "--untracked-files=all", "--no-renames", "--", "."), kQuickLimit);
  if (!out.success) throw classify_git_error("status", out);
  json list = json::array();
  for (const auto& e : parse_status(lossy_utf8(out.stdout_bytes), ctx.rel_dir)) list.push_back(status_json(e));
  co_return list;
}

asio::awaitable<json> git_fetch(DirParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  UpstreamRef up = co_await git_upstream(ctx);
  check_remote_name("fetch", up);
  GitOutput out = co_await run_git(ctx.dir, argv("fetch", "--prune", up.remote), kNetworkLimit);
  if (!out.success) throw classify_git_error("fetch", out);
  co_return ok_object();
}

asio::awaitable<json> git_incoming(DirParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  co_await git_upstream(ctx);
  co_return co_await git_log_entries(ctx, std::string("HEAD..@{u}"), std::nullopt, 500);
}

asio::awaitable<json> git_log(LogParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  if (p.path) check_relative_path(fs::path(ctx.dir), *p.path);
  uint32_t limit = p.limit.value_or(50);
  if (limit == 0) limit = 1;
  if (limit > 500) limit = 500;
  co_return co_await git_log_entries(ctx, std::nullopt, p.path, limit);
}

asio::awaitable<json> git_show(ShowParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  validate_revision(p.rev);
  check_relative_path(fs::path(ctx.dir), p.path);
  std::string spec = p.rev + ":./" + p.path;
  GitOutput size = co_await run_git(ctx.dir, argv("cat-file", "-s", spec), kQuickLimit);
  if (!size.success) throw classify_git_error("cat-file", size);
  if (auto n = parse_unsigned(trim(lossy_utf8(size.stdout_bytes))); n && *n > kShowLimit)
    throw AppError("too_large", p.path + " is larger than " + std::to_string(kShowLimit) + " bytes at " + p.rev);
  GitOutput content = co_await run_git(ctx.dir, argv("cat-file", "-p", spec), kQuickLimit);
  if (!content.success) throw classify_git_error("show", content);
  co_return json(lossy_utf8(content.stdout_bytes));
}

asio::awaitable<json> git_pull(DirParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  co_await git_upstream(ctx);
  auto from = co_await head_sha(ctx);
  GitOutput out = co_await run_git(ctx.dir, argv("pull", "--ff-only", "--no-rebase"), kNetworkLimit);
  if (!out.success) throw classify_git_error("pull", out);
  auto to = co_await head_sha(ctx);
  json result = pull_result(from != to);
  if (from) result["from"] = *from;
  if (to) result["to"] = *to;
  co_return result;
}

asio::awaitable<json> git_commit(CommitParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  if (trim_unicode_space(p.message).empty()) throw AppError("invalid_params", "commit message is empty");
  // A NUL cannot travel in a command-line argument: git would get a cut message.
  if (p.message.find('\0') != std::string::npos)
    throw AppError("invalid_params", "commit message contains a NUL character");
  if (p.paths.empty()) throw AppError("invalid_params", "no paths to commit");
  for (const auto& path : p.paths) check_relative_path(fs::path(ctx.dir), path);

  std::vector<std::string> diff = argv("diff", "--name-only", "--diff-filter=U", "--");
  diff.insert(diff.end(), p.paths.begin(), p.paths.end());
  GitOutput unmerged = co_await run_git(ctx.dir, std::move(diff), kQuickLimit);
  if (unmerged.success) {
    std::string listed = trim(lossy_utf8(unmerged.stdout_bytes));
    if (!listed.empty()) {
      std::string joined;
      size_t start = 0;
      while (true) {
        size_t nl = listed.find('\n', start);
        if (!joined.empty() || start > 0) joined += ", ";
        joined += listed.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      throw AppError("git_conflict", "Unresolved conflicts in: " + joined);
    }
  }

  std::vector<std::string> marked;
  for (const auto& path : p.paths) {
    std::ifstream in(fs::path(ctx.dir) / path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_valid_utf8(text)) continue;
    if (has_conflict_markers(text)) marked.push_back(path);
  }
  if (!marked.empty()) {
    std::string joined;
    for (const auto& m : marked) joined += (joined.empty() ? "" : ", ") + m;
    throw AppError("git_conflict", "Conflict markers left in: " + joined);
  }

  std::vector<std::string> add = argv("add", "--");
  add.insert(add.end(), p.paths.begin(), p.paths.end());
  GitOutput added = co_await run_git(ctx.dir, std::move(add), kQuickLimit);
  if (!added.success) throw classify_git_error("add", added);

  std::vector<std::string> commit = argv("commit", "--quiet", "--message=" + p.message, "--");
  commit.insert(commit.end(), p.paths.begin(), p.paths.end());
  GitOutput committed = co_await run_git(ctx.dir, std::move(commit), kCommitLimit);
  if (!committed.success) throw classify_git_error("commit", committed);

  auto sha = co_await head_sha(ctx);
  co_return sha_object(sha.value_or(""));
}

asio::awaitable<json> git_push(DirParams p) {
  RepoContext ctx = co_await open_repo(p.dir);
  UpstreamRef up = co_await git_upstream(ctx);
  check_remote_name("push", up);
  GitOutput out = co_await run_git(ctx.dir, argv("push", up.remote, "HEAD:" + up.remote_ref), kNetworkLimit);
  if (!out.success) throw classify_git_error("push", out);
  co_return ok_object();
}

}  // namespace velkin::git
