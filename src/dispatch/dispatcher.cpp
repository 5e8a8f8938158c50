/*
 * Turns a method name and JSON parameters into one answer. Registration wraps synchronous and
 * coroutine handlers into the asynchronous form the table holds, so a call only looks up the name
 * and hands over a Reply. The wrappers differ in where the handler runs: on the calling thread, on
 * the blocking pool or on the runtime's executor. Copies of a Reply share one slot, and the first
 * answer given through any of them wins.
 */
#include "dispatch/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>

#include "dispatch/runtime.hpp"

namespace velkin {

// Shared by the copies of a Reply. The destructor runs when the last copy goes, and answers then
// if none of them has.
struct Reply::Slot {
  Callback cb;
  std::atomic<bool> done{false};
  explicit Slot(Callback c) : cb(std::move(c)) {}
  ~Slot() {
    if (!done.exchange(true) && cb) cb(Outcome(AppError("internal", "the request ended without an answer")));
  }
};

Reply::Reply(Callback cb) : slot_(std::make_shared<Slot>(std::move(cb))) {}

void Reply::operator()(Outcome outcome) const {
  // The atomic exchange lets one caller through even when two threads answer at once; later
  // answers are dropped.
  if (slot_->done.exchange(true)) return;
  slot_->cb(std::move(outcome));
}

namespace {
AppError internal_error(const std::exception& e) {
  return AppError("internal", std::string("internal error: ") + e.what());
}
}  // namespace

// Adding a name again replaces its earlier handler, as in the other add methods.
void MethodTable::add_sync(std::string name, SyncHandler h) {
  methods_[std::move(name)] = [h = std::move(h)](const std::shared_ptr<AppState>& state, const json& params,
                                                 const Reply& reply) {
    try {
      reply.ok(h(*state, params));
    } catch (const AppError& e) {
      reply.fail(e);
    } catch (const std::exception& e) {
      reply.fail(internal_error(e));
    }
  };
}

void MethodTable::add_blocking(std::string name, SyncHandler h) {
  // The shared_ptr lets a posted job keep the handler alive without copying it.
  methods_[std::move(name)] = [h = std::make_shared<SyncHandler>(std::move(h))](std::shared_ptr<AppState> state,
                                                                                json params, const Reply& reply) {
    boost::asio::post(Runtime::current().blocking(),
                      [h, state = std::move(state), params = std::move(params), reply]() mutable {
                        Outcome outcome = AppError("internal", "");
                        try {
                          outcome = (*h)(*state, params);
                        } catch (const AppError& e) {
                          outcome = e;
                        } catch (const std::exception& e) {
                          outcome = internal_error(e);
                        }
                        // The state is let go before the answer, as on the worker threads.
                        state.reset();
                        reply(std::move(outcome));
                      });
  };
}

void MethodTable::add_async(std::string name, AsyncHandler h) { methods_[std::move(name)] = std::move(h); }

void MethodTable::add_coro(std::string name, CoroHandler h) {
  methods_[std::move(name)] = [h = std::move(h)](std::shared_ptr<AppState> state, json params, const Reply& reply) {
    // A coroutine lambda reads its captures from the handler stored in the table, so that entry
    // must stay in place until the coroutine ends.
    boost::asio::co_spawn(Runtime::current().executor(), h(std::move(state), std::move(params)),
                          [reply](const std::exception_ptr& ep, json result) {
                            if (!ep) return reply.ok(std::move(result));
                            try {
                              std::rethrow_exception(ep);
                            } catch (const AppError& e) {
                              reply.fail(e);
                            } catch (const std::exception& e) {
                              reply.fail(internal_error(e));
                            }
                          });
  };
}

const AsyncHandler* MethodTable::find(const std::string& name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& [name, handler] : methods_) out.push_back(name);
  // The map has no order of its own.
  std::sort(out.begin(), out.end());
  return out;
}

void dispatch(const MethodTable& table, std::shared_ptr<AppState> state, const std::string& method, json params,
              Reply::Callback done) {
  // Made before the lookup, so that an unknown name and a throwing handler answer the same way.
  Reply reply(std::move(done));
  const AsyncHandler* h = table.find(method);
  if (!h) return reply.fail(AppError("unknown_method", "Unknown method '" + method + "'"));
  try {
    (*h)(std::move(state), std::move(params), reply);
  } catch (const AppError& e) {
    // If the handler answered before it threw, the slot ignores this failure.
    reply.fail(e);
  } catch (const std::exception& e) {
    reply.fail(internal_error(e));
  }
}

}  // namespace velkin
