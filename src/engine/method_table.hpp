#pragma once
// The table of every method, and the call that runs one against an AppState.
#include <memory>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"

namespace velkin {

// Built once from each family's rows.
const MethodTable& method_table();

// Runs one method. The answer arrives through `done`, exactly once.
void dispatch(std::shared_ptr<AppState> state, const std::string& method, json params, Reply::Callback done);

// The rows that work on the AppState as a whole.
void add_app_methods(MethodTable& t);
void add_store_methods(MethodTable& t);
void add_secrets_methods(MethodTable& t);

}  // namespace velkin
