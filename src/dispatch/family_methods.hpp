#pragma once
// A family's rows of the method table, each handler given the family's own
// state instead of the whole AppState.
//
// A family defines a small state struct `S` (handles to what its methods use)
// and adds its rows through FamilyMethods<S>. The engine layer, which owns the
// AppState, supplies `pick`: it copies the handles out of the AppState for
// each call. An async handler receives its own copy and holds it as long as
// it needs; the AppState itself is held until the handler returns, as before.
#include <memory>
#include <string>
#include <utility>

#include "dispatch/dispatcher.hpp"

namespace velkin {

template <class S>
class FamilyMethods {
 public:
  using Pick = S (*)(AppState& app);
  using Sync = std::function<json(S& state, const json& params)>;
  using Async = std::function<void(std::shared_ptr<S> state, json params, Reply reply)>;

  FamilyMethods(MethodTable& table, Pick pick) : table_(table), pick_(pick) {}

  void add_sync(std::string name, Sync h) { table_.add_sync(std::move(name), sync(std::move(h))); }
  void add_blocking(std::string name, Sync h) { table_.add_blocking(std::move(name), sync(std::move(h))); }
  void add_async(std::string name, Async h) {
    table_.add_async(std::move(name),
                     [pick = pick_, h = std::move(h)](std::shared_ptr<AppState> app, json params, Reply reply) {
                       h(std::make_shared<S>(pick(*app)), std::move(params), std::move(reply));
                     });
  }

 private:
  SyncHandler sync(Sync h) const {
    return [pick = pick_, h = std::move(h)](AppState& app, const json& params) {
      S state = pick(app);
      return h(state, params);
    };
  }

  MethodTable& table_;
  Pick pick_;
};

}  // namespace velkin
