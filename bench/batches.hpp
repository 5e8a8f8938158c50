#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_process.hpp"

namespace velkin::bench {

using velkin::test::Engine;
using velkin::test::json;

struct Batch {
  std::string name;
  // The i-th request's method and params.
  std::function<std::pair<std::string, json>(size_t)> make;
  size_t count;
  // Requests run before the batch (not measured).
  std::function<void(Engine&)> setup;
};

std::vector<Batch> all_batches();
void add_ws_batches(std::vector<Batch>& b);
void add_cookie_batches(std::vector<Batch>& b);
void add_history_send_batches(std::vector<Batch>& b);
void add_stdio_batches(std::vector<Batch>& b);
void add_mock_load_batches(std::vector<Batch>& b);

// Params of a plain GET through `http.send` in `project`, with cookies sent
// and stored or neither.
json get_params(const std::string& id, const std::string& project, const std::string& url, bool cookies = false);

// Keeps `concurrency` `http.send` calls in flight until `count` have been
// answered; `params(i)` is the i-th call's params. Returns answers per second
// and prints how many of them were errors, if any.
double send_rate(Engine& e, size_t count, size_t concurrency, const std::function<json(size_t)>& params);

}  // namespace velkin::bench
