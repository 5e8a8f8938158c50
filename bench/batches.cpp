// The request batches of the engine benchmark. Each family adds its own.
#include "batches.hpp"

#include <cstdio>

namespace velkin::bench {

namespace {

using Request = std::pair<std::string, json>;

json bench_variables() {
  return json::array({{{"key", "baseUrl"}, {"value", "https://api.example.test"}, {"enabled", true}},
                      {{"key", "token"}, {"value", "s3cret"}, {"enabled", true}, {"secret", true}}});
}

// 10,000 nodes: 100 collections of 99 requests each.
json bench_nodes() {
  json nodes = json::array();
  for (int i = 0; i < 10000; ++i) {
    bool collection = i % 100 == 0;
    json n = {{"id", "node-" + std::to_string(i)},
              {"projectId", "bench-tree"},
              {"parentId", collection ? json(nullptr) : json("node-" + std::to_string(i - i % 100))},
              {"kind", collection ? "collection" : "request"},
              {"name", (collection ? "Collection " : "Request ") + std::to_string(i)},
              {"sort", i % 100}};
    if (collection) {
      n["data"] = {{"variables", bench_variables()}, {"auth", {{"type", "none"}}}, {"headers", json::array()},
                   {"scripts", {{"pre", ""}, {"post", ""}}}};
    } else {
      n["data"] = {{"protocol", "http"}, {"method", i % 3 ? "GET" : "POST"}, {"url", "{{baseUrl}}/users/" + std::to_string(i)},
                   {"params", json::array()}, {"pathParams", json::array()},
                   {"headers", json::array({{{"key", "Accept"}, {"value", "application/json"}, {"enabled", true}}})},
                   {"body", {{"mode", "none"}}}, {"auth", {{"type", "inherit"}}}, {"scripts", {{"pre", ""}, {"post", ""}}},
                   {"settings", json::object()}};
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

std::string bench_time(size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2024-%02zu-%02zuT%02zu:%02zu:%02zu.%03zuZ", 1 + i / 10000 % 12, 1 + i / 1000 % 28, i / 60 % 24,
                i % 60, i / 7 % 60, i % 1000);
  return buf;
}

void add_store_batches(std::vector<Batch>& b) {
  static const char* kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  static const int kStatuses[] = {200, 201, 204, 301, 404, 500};
  b.push_back({"projects.upsert",
               [](size_t i) {
                 return Request{"projects.upsert",
                                {{"id", "bench-project-" + std::to_string(i % 1000)},
                                 {"name", "Project " + std::to_string(i)},
                                 {"sort", static_cast<int>(i % 1000)},
                                 {"data",
                                  {{"variables", bench_variables()}, {"auth", {{"type", "none"}}}, {"headers", json::array()},
                                   {"scripts", {{"pre", ""}, {"post", ""}}}, {"settings", {{"defaultTimeoutMs", 30000}}}}}}};
               },
               20000, nullptr});
  b.push_back({"nodes.upsertMany (10,000 nodes)",
               [](size_t) {
                 static const json nodes = bench_nodes();
                 return Request{"nodes.upsertMany", {{"nodes", nodes}}};
               },
               20, [](Engine& e) { e.ok("projects.upsert", {{"id", "bench-tree"}, {"name", "Bench tree"}}); }});
  b.push_back({"bundle.get (10,000 nodes)",
               [](size_t) { return Request{"bundle.get", {{"projectId", "bench-tree"}}}; }, 50, nullptr});
  b.push_back({"history.add",
               [](size_t i) {
                 json h = {{"id", "hist-" + std::to_string(i)},
                           {"projectId", "bench-tree"},
                           {"environmentId", nullptr},
                           {"requestId", "node-" + std::to_string(1 + i % 9999)},
                           {"createdAt", bench_time(i)},
                           {"method", kMethods[i % 4]},
                           {"url", "https://api.example.test/" + std::string(i % 5 ? "orders/" : "users/") + std::to_string(i)},
                           {"durationMs", static_cast<int>(i % 900)},
                           {"request", {{"method", kMethods[i % 4]}, {"url", "{{baseUrl}}/users"}}}};
                 if (i % 50 == 0) h["error"] = "Connection refused";
                 else {
                   h["status"] = kStatuses[i % 6];
                   h["size"] = static_cast<int>(i % 4096);
                 }
                 return Request{"history.add", h};
               },
               100000, [](Engine& e) { e.ok("projects.upsert", {{"id", "bench-tree"}, {"name", "Bench tree"}}); }});
  b.push_back({"history.list (query + status)",
               [](size_t i) {
                 return Request{"history.list",
                                {{"projectId", "bench-tree"}, {"query", "users/"}, {"status", "2xx"}, {"limit", 100},
                                 {"offset", static_cast<int>(i % 10) * 100}}};
               },
               1000, nullptr});
}

}  // namespace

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
  add_store_batches(b);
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
