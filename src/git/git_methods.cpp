// The git.* methods.
#include "git/git_methods.hpp"

#include "dispatch/dispatcher.hpp"
#include "git/operations.hpp"

namespace velkin {

// Registers the git operations as coroutines that parse their params into a typed struct and await
// the matching operation, whose JSON becomes the answer.
void add_git_methods(MethodTable& t) {
  using namespace velkin::git;
  // Wraps the operations that need just DirParams. The handler copies the function pointer, so it
  // does not depend on this local helper, and takes params by value, so they live in the
  // coroutine's own frame across suspension.
  auto dir_method = [&t](const char* name, boost::asio::awaitable<json> (*op)(DirParams)) {
    t.add_coro(name, [op](std::shared_ptr<AppState>, json params) -> boost::asio::awaitable<json> {
      co_return co_await op(read_dir_params(params));
    });
  };
  dir_method("git.info", &git_info);
  dir_method("git.status", &git_status);
  dir_method("git.fetch", &git_fetch);
  dir_method("git.incoming", &git_incoming);
  dir_method("git.pull", &git_pull);
  dir_method("git.push", &git_push);
  t.add_coro("git.log", [](std::shared_ptr<AppState>, json params) -> boost::asio::awaitable<json> {
    co_return co_await git_log(read_log_params(params));
  });
  t.add_coro("git.show", [](std::shared_ptr<AppState>, json params) -> boost::asio::awaitable<json> {
    co_return co_await git_show(read_show_params(params));
  });
  t.add_coro("git.commit", [](std::shared_ptr<AppState>, json params) -> boost::asio::awaitable<json> {
    co_return co_await git_commit(read_commit_params(params));
  });
}

}  // namespace velkin
