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
  return b;
}

}  // namespace velkin::bench
