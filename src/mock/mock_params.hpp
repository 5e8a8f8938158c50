#pragma once
// The typed params of the mock methods.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mock/mock_routes.hpp"

namespace velkin {

// Params of mock.start.
struct StartParams {
  std::string id;
  uint16_t port = 0;
  std::vector<RouteSpec> routes;
  std::optional<uint16_t> fallback_status;

  static StartParams from_json(const json& value);
};

// Params of mock.update.
struct UpdateParams {
  std::string id;
  std::vector<RouteSpec> routes;

  static UpdateParams from_json(const json& value);
};

}  // namespace velkin
