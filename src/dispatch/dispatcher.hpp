#pragma once
// The RPC dispatcher: one exact-name method table, one call per request.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

// The state a call runs against. The engine layer assembles it from every
// family's state; below that layer it is only passed along.
class AppState;

using Outcome = std::variant<json, AppError>;

// The answer of one call, given exactly once. A Reply that is dropped without
// an answer (a defect in a handler) answers an "internal" error, so that no
// call goes unanswered.
class Reply {
 public:
  using Callback = std::function<void(Outcome)>;
  explicit Reply(Callback cb);
  void operator()(Outcome outcome) const;
  void ok(json value) const { (*this)(Outcome(std::move(value))); }
  void fail(AppError error) const { (*this)(Outcome(std::move(error))); }

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// A synchronous operation: runs on the calling worker thread; throws AppError.
using SyncHandler = std::function<json(AppState& state, const json& params)>;
// An operation that waits: answers through the Reply, from any thread.
using AsyncHandler = std::function<void(std::shared_ptr<AppState> state, json params, Reply reply)>;
// An operation written as a coroutine on the runtime; throws AppError.
using CoroHandler = std::function<boost::asio::awaitable<json>(std::shared_ptr<AppState> state, json params)>;

class MethodTable {
 public:
  void add_sync(std::string name, SyncHandler h);
  // A synchronous operation that may wait on the file system (files,
  // backups): runs on the runtime's blocking pool, so that the worker
  // threads go on serving other requests meanwhile.
  void add_blocking(std::string name, SyncHandler h);
  void add_async(std::string name, AsyncHandler h);
  void add_coro(std::string name, CoroHandler h);
  const AsyncHandler* find(const std::string& name) const;
  size_t size() const { return methods_.size(); }
  // Every method name, in ascending byte order.
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, AsyncHandler> methods_;
};

// Runs one method of the table. The answer arrives through `done`, exactly once.
void dispatch(const MethodTable& table, std::shared_ptr<AppState> state, const std::string& method, json params,
              Reply::Callback done);

}  // namespace velkin
