// The request batches of the engine benchmark. Each family adds its own.
#include "batches.hpp"

namespace velkin::bench {

std::vector<Batch> all_batches() {
  std::vector<Batch> b;
  b.push_back({"app.info", [](size_t) { return std::pair<std::string, json>{"app.info", nullptr}; }, 100000, nullptr});
  b.push_back({"secrets.set",
               [](size_t i) {
                 return std::pair<std::string, json>{
                     "secrets.set", {{"projectId", "bench"}, {"ownerId", "o"}, {"key", "k" + std::to_string(i % 1000)}, {"value", "value-" + std::to_string(i)}}};
               },
               20000, nullptr});
  b.push_back({"secrets.list (1,000 rows)",
               [](size_t) { return std::pair<std::string, json>{"secrets.list", {{"projectId", "bench"}}}; }, 1000, nullptr});
  // Mock servers: replacing a 20-route table, and listing the running servers.
  auto mock_routes = [](size_t i) {
    json routes = json::array();
    for (int r = 0; r < 20; ++r)
      routes.push_back({{"method", r % 2 ? "GET" : "*"}, {"path", "/r" + std::to_string(r) + "/:id/items"},
                        {"status", 200 + (i + r) % 5}, {"body", "route " + std::to_string(r)},
                        {"headers", json::array({json::array({"content-type", "text/plain"})})}});
    return routes;
  };
  b.push_back({"mock.update (20 routes)",
               [mock_routes](size_t i) {
                 return std::pair<std::string, json>{"mock.update", {{"id", "bench"}, {"routes", mock_routes(i)}}};
               },
               20000,
               [mock_routes](Engine& e) {
                 e.call("mock.stop", {{"id", "bench"}});
                 e.ok("mock.start", {{"id", "bench"}, {"port", 0}, {"routes", mock_routes(0)}});
               }});
  b.push_back({"mock.list", [](size_t) { return std::pair<std::string, json>{"mock.list", nullptr}; }, 50000, nullptr});
  return b;
}

}  // namespace velkin::bench
