#pragma once
// The http.* methods and the state they work on.
#include <memory>

#include "dispatch/family_methods.hpp"
#include "http/http_state.hpp"

namespace velkin {

struct HttpContext {
  std::shared_ptr<HttpState> http_state;
};

void add_http_methods(FamilyMethods<HttpContext> t);

}  // namespace velkin
