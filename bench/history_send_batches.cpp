// Sends beside history writes: the same sends to the local server alone and
// with an unawaited history.add after each answer (as a collection run
// records its requests), in alternating rounds of one run. A run ends when
// every answer, history ones included, is in. The figure is the median of
// each side and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "batches.hpp"
#include "support/http_test_servers.hpp"

namespace velkin::bench {

namespace {

const char* const kProject = "bench-history-sends";

velkin::test::HttpTestServers& servers() {
  static auto s = std::make_unique<velkin::test::HttpTestServers>();
  return *s;
}

json send_params(size_t i, const std::string& url, bool cookies) {
  return get_params("bench-hs-" + std::to_string(i), kProject, url, cookies);
}

json history_entry(size_t run, size_t i, const std::string& url) {
  return json{{"id", "hs-" + std::to_string(run) + "-" + std::to_string(i)},
              {"projectId", kProject},
              {"environmentId", nullptr},
              {"requestId", "req-" + std::to_string(i % 20)},
              {"createdAt", "2024-05-01T10:00:00.000Z"},
              {"method", "GET"},
              {"url", url},
              {"status", 200},
              {"durationMs", 1},
              {"size", 512},
              {"request", {{"method", "GET"}, {"url", url}}},
              {"response", {{"status", 200}, {"bodyText", std::string(512, 'x')}}}};
}

// Seconds for `count` sends kept `concurrency` in flight; with `history`,
// each answer is followed by an unawaited history.add, and the run ends
// when the last of those is answered too.
double run_seconds(Engine& e, size_t run, size_t count, size_t concurrency, bool history, bool cookies,
                   const std::string& url) {
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0, sends_in = 0, adds_out = 0, adds_in = 0, errors = 0;
  auto send_one = [&] {
    e.send(json(sent), "http.send", send_params(sent, url, cookies));
    ++sent;
  };
  while (sent < std::min(concurrency, count)) send_one();
  while (sends_in < count || adds_in < adds_out) {
    auto line = e.read_line(std::chrono::seconds(120));
    if (!line) break;
    json v = json::parse(*line);
    if (v.contains("event")) continue;
    if (v.contains("error") || (v["id"].is_number() && v["result"].contains("err"))) ++errors;
    if (v["id"].is_string()) {
      ++adds_in;
      continue;
    }
    ++sends_in;
    if (history) {
      e.send(json("h" + std::to_string(adds_out)), "history.add", history_entry(run, adds_out, url));
      ++adds_out;
    }
    if (sent < count) send_one();
  }
  if (errors) std::printf("  (%zu errors)\n", errors);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void history_send_comparison(Engine& e) {
  e.ok("projects.upsert", {{"id", kProject}, {"name", "Bench history sends"}});
  e.ok("cookies.clear", {{"projectId", kProject}});
  // A small jar, sent with every request.
  e.ok("http.send", send_params(0, servers().http("/set-cookie?c=a%3D1&c=b%3D2&c=c%3D3"), true));
  const std::string url = servers().http("/static");
  size_t run = 0;
  for (bool cookies : {true, false}) {
    for (size_t c : {size_t(1), size_t(8)}) {
      const size_t count = c == 1 ? 2000 : 4000;
      std::vector<double> alone, beside;
      for (int round = 0; round < 5; ++round) {
        alone.push_back(run_seconds(e, run++, count, c, false, cookies, url));
        beside.push_back(run_seconds(e, run++, count, c, true, cookies, url));
      }
      double a = median(alone), b = median(beside);
      std::printf("%-44s %6zu req  alone %8.0f req/s  with history %8.0f req/s  cost %.2fx\n",
                  ("http.send + history.add c=" + std::to_string(c) + (cookies ? " cookies" : " no cookies")).c_str(),
                  count, count / a, count / b, b / a);
      std::fflush(stdout);
    }
  }
}

}  // namespace

void add_history_send_batches(std::vector<Batch>& b) {
  b.push_back({"history.get (sends beside history)",
               [](size_t) {
                 return std::pair<std::string, json>{"history.get", {{"id", "hs-1-0"}}};
               },
               1000, history_send_comparison});
}

}  // namespace velkin::bench
