// The request batches of the engine benchmark. Each family adds its own.
#include "batches.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "support/http_test_servers.hpp"

namespace velkin::bench {

namespace {

// http.send against the local static route of the test servers, beside the
// same load run by a bare libcurl loop in this process.
struct HttpBench {
  std::unique_ptr<velkin::test::HttpTestServers> servers;
  std::string url;
};

// The servers start at the first call and live until the process exits, so a run that picks other
// batches does not start them. The first call comes from http_send_comparison, the setup of the
// http.send batch, which run_batch finishes before its writer thread asks for the url.
HttpBench& http_bench() {
  static HttpBench b;
  if (!b.servers) {
    b.servers = std::make_unique<velkin::test::HttpTestServers>();
    b.url = b.servers->http("/static");
  }
  return b;
}

// Returning the full size tells libcurl the data was taken; a smaller number would make it abort
// the transfer. Without a callback libcurl would write the bodies to standard output, into the
// report.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One thread drives the transfers through one multi handle. With count 10000 and concurrency 64,
// 64 easy handles are made and a finished one is started again until 10000 have been started, so
// at most 64 are in flight.
double curl_rate(const std::string& url, size_t count, size_t concurrency) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  size_t started = 0, done = 0;
  auto start_one = [&](CURL* h) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_multi_add_handle(multi, h);
    ++started;
  };
  auto begin = std::chrono::steady_clock::now();
  for (size_t i = 0; i < std::min(concurrency, count); ++i) {
    handles.push_back(curl_easy_init());
    start_one(handles.back());
  }
  while (done < count) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // Taken out first, because the message is no longer valid once its handle is removed. The
      // handle must be removed before it can be added again; the open connection stays with the
      // multi handle for the next transfer.
      CURL* h = m->easy_handle;
      curl_multi_remove_handle(multi, h);
      ++done;
      if (started < count) start_one(h);
    }
    // Sleeps until a socket is ready or 100 ms pass instead of spinning. After the last transfer
    // the wait is skipped, as it would count into the rate.
    if (done < count) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  double rate = count / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  for (CURL* h : handles) curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
  return rate;
}

// Runs as the setup of the http.send batch and prints a line of its own per concurrency. The value
// c is part of the ids, so the two rounds do not share them: bench-1-5 and bench-64-5. A ratio of
// 0.80 means the engine reached 8,000 req/s where the bare loop reached 10,000.
void http_send_comparison(Engine& e) {
  const std::string& url = http_bench().url;
  const size_t count = 10000;
  for (size_t c : {size_t(1), size_t(64)}) {
    double engine = send_rate(e, count, c, [&](size_t i) {
      return get_params("bench-" + std::to_string(c) + "-" + std::to_string(i), "bench", url);
    });
    double bare = curl_rate(url, count, c);
    std::printf("%-34s %8zu req %10.0f req/s  bare libcurl %10.0f req/s  ratio %.2f\n",
                ("http.send c=" + std::to_string(c)).c_str(), count, engine, bare, engine / bare);
    std::fflush(stdout);
  }
}

using Request = std::pair<std::string, json>;

json bench_variables() {
  return json::array({{{"key", "baseUrl"}, {"value", "https://api.example.test"}, {"enabled", true}},
                      {{"key", "token"}, {"value", "s3cret"}, {"enabled", true}, {"secret", true}}});
}

// 10,000 nodes: 100 collections of 99 requests each.
json bench_nodes() {
  json nodes = json::array();
  for (int i = 0; i < 10000; ++i) {
    // Indexes divisible by 100 are collections, and the others hang under the last one before
    // them: node-250 has parent node-200 and sort 50. A parent therefore comes before its children
    // in the array.
    bool collection = i % 100 == 0;
    json n = {{"id", "node-" + std::to_string(i)},
              {"projectId", "bench-tree"},
              {"parentId", collection ? json(nullptr) : json("node-" + std::to_string(i - i % 100))},
              {"kind", collection ? "collection" : "request"},
              {"name", (collection ? "Collection " : "Request ") + std::to_string(i)},
              {"sort", i % 100}};
    if (collection) {
      n["data"] = {{"variables", bench_variables()},
                   {"auth", {{"type", "none"}}},
                   {"headers", json::array()},
                   {"scripts", {{"pre", ""}, {"post", ""}}}};
    } else {
      n["data"] = {{"protocol", "http"},
                   {"method", i % 3 ? "GET" : "POST"},
                   {"url", "{{baseUrl}}/users/" + std::to_string(i)},
                   {"params", json::array()},
                   {"pathParams", json::array()},
                   {"headers", json::array({{{"key", "Accept"}, {"value", "application/json"}, {"enabled", true}}})},
                   {"body", {{"mode", "none"}}},
                   {"auth", {{"type", "inherit"}}},
                   {"scripts", {{"pre", ""}, {"post", ""}}},
                   {"settings", json::object()}};
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Spreads i over the fields of a fixed-width timestamp; days stop at 28 so that they exist in
// every month. For i = 12345 the month is 1 + 1, the day 1 + 12, the hour 205 % 24 = 13, the
// minute 45, the second 1763 % 60 = 23 and the milliseconds 345: 2024-02-13T13:45:23.345Z. The
// times do not rise steadily with i.
std::string bench_time(size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2024-%02zu-%02zuT%02zu:%02zu:%02zu.%03zuZ", 1 + i / 10000 % 12, 1 + i / 1000 % 28,
                i / 60 % 24, i % 60, i / 7 % 60, i % 1000);
  return buf;
}

// Keep the order: bundle.get and history.list have no setup and read what nodes.upsertMany and
// history.add stored before them.
void add_store_batches(std::vector<Batch>& b) {
  // Static, so the lambdas can use them without a capture after this function has returned.
  static const char* kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  static const int kStatuses[] = {200, 201, 204, 301, 404, 500};
  b.push_back({"projects.upsert",
               [](size_t i) {
                 // At full scale 20,000 requests share 1,000 ids, so the later ones name a project
                 // that was already sent: request 1005 gives bench-project-5 the name Project
                 // 1005.
                 return Request{"projects.upsert",
                                {{"id", "bench-project-" + std::to_string(i % 1000)},
                                 {"name", "Project " + std::to_string(i)},
                                 {"sort", static_cast<int>(i % 1000)},
                                 {"data",
                                  {{"variables", bench_variables()},
                                   {"auth", {{"type", "none"}}},
                                   {"headers", json::array()},
                                   {"scripts", {{"pre", ""}, {"post", ""}}},
                                   {"settings", {{"defaultTimeoutMs", 30000}}}}}}};
               },
               20000, nullptr});
  b.push_back({"nodes.upsertMany (10,000 nodes)",
               [](size_t) {
                 // Built once, at the first request; later requests copy it.
                 static const json nodes = bench_nodes();
                 return Request{"nodes.upsertMany", {{"nodes", nodes}}};
               },
               20,
               [](Engine& e) {
                 e.ok("projects.upsert", {{"id", "bench-tree"}, {"name", "Bench tree"}});
               }});
  b.push_back({"bundle.get (10,000 nodes)",
               [](size_t) {
                 return Request{"bundle.get", {{"projectId", "bench-tree"}}};
               },
               50, nullptr});
  b.push_back(
      {"history.add",
       [](size_t i) {
         // One entry in five has users/ in its url, the text history.list searches for, and one in
         // fifty has an error in place of status and size. Entry 20 has users/20 and status 204,
         // so it fits both filters; entry 15 has status 301 and fits just the query.
         json h = {{"id", "hist-" + std::to_string(i)},
                   {"projectId", "bench-tree"},
                   {"environmentId", nullptr},
                   {"requestId", "node-" + std::to_string(1 + i % 9999)},
                   {"createdAt", bench_time(i)},
                   {"method", kMethods[i % 4]},
                   {"url", "https://api.example.test/" + std::string(i % 5 ? "orders/" : "users/") + std::to_string(i)},
                   {"durationMs", static_cast<int>(i % 900)},
                   {"request", {{"method", kMethods[i % 4]}, {"url", "{{baseUrl}}/users"}}}};
         if (i % 50 == 0)
           h["error"] = "Connection refused";
         else {
           h["status"] = kStatuses[i % 6];
           h["size"] = static_cast<int>(i % 4096);
         }
         return Request{"history.add", h};
       },
       100000,
       [](Engine& e) {
         e.ok("projects.upsert", {{"id", "bench-tree"}, {"name", "Bench tree"}});
       }});
  b.push_back({"history.list (query + status)",
               [](size_t i) {
                 // The offset walks ten pages of 100 and starts over: request 13 asks for offset
                 // 300.
                 return Request{"history.list",
                                {{"projectId", "bench-tree"},
                                 {"query", "users/"},
                                 {"status", "2xx"},
                                 {"limit", 100},
                                 {"offset", static_cast<int>(i % 10) * 100}}};
               },
               1000, nullptr});
}

}  // namespace

std::vector<Batch> all_batches() {
  std::vector<Batch> b;
  b.push_back({"app.info", [](size_t) { return std::pair<std::string, json>{"app.info", nullptr}; }, 100000, nullptr});
  add_stdio_batches(b);
  // Keys repeat after 1,000 requests, which leaves secrets.list below with the 1,000 rows in its
  // name.
  b.push_back({"secrets.set",
               [](size_t i) {
                 return std::pair<std::string, json>{"secrets.set",
                                                     {{"projectId", "bench"},
                                                      {"ownerId", "o"},
                                                      {"key", "k" + std::to_string(i % 1000)},
                                                      {"value", "value-" + std::to_string(i)}}};
               },
               20000, nullptr});
  b.push_back({"secrets.list (1,000 rows)",
               [](size_t) {
                 return std::pair<std::string, json>{"secrets.list", {{"projectId", "bench"}}};
               },
               1000, nullptr});
  add_store_batches(b);
  // Mock servers: replacing a 20-route table, and listing the running servers.
  auto mock_routes = [](size_t i) {
    json routes = json::array();
    for (int r = 0; r < 20; ++r)
      routes.push_back({{"method", r % 2 ? "GET" : "*"},
                        {"path", "/r" + std::to_string(r) + "/:id/items"},
                        {"status", 200 + (i + r) % 5},
                        {"body", "route " + std::to_string(r)},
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
  add_mock_load_batches(b);
  b.push_back({"http.send (pipelined, local server)",
               [](size_t i) {
                 return std::pair<std::string, json>{
                     "http.send", get_params("bench-p-" + std::to_string(i), "bench", http_bench().url)};
               },
               10000, http_send_comparison});
  add_ws_batches(b);
  add_cookie_batches(b);
  add_history_send_batches(b);
  return b;
}

json get_params(const std::string& id, const std::string& project, const std::string& url, bool cookies) {
  return json{{"id", id},
              {"projectId", project},
              {"method", "GET"},
              {"url", url},
              {"body", {{"kind", "none"}}},
              {"sendCookies", cookies},
              {"storeCookies", cookies}};
}

double send_rate(Engine& e, size_t count, size_t concurrency, const std::function<json(size_t)>& params) {
  auto start = std::chrono::steady_clock::now();
  size_t sent = 0, got = 0, errors = 0;
  // Used for the first sends and then once per answer, which holds the number in flight steady
  // until the last request is out. The message id is the running number, apart from the id inside
  // the params.
  auto send_one = [&] {
    e.send(json(sent), "http.send", params(sent));
    ++sent;
  };
  while (sent < std::min(concurrency, count)) send_one();
  while (got < count) {
    auto line = e.read_line(std::chrono::seconds(120));
    // No line came within the wait; the rate is then worked out from the answers so far.
    if (!line) break;
    json v = json::parse(*line);
    // Events are not answers; counting them would let out more sends than `concurrency` allows.
    if (v.contains("event")) continue;
    if (v.contains("error")) ++errors;
    ++got;
    if (sent < count) send_one();
  }
  if (errors) std::printf("  (%zu errors)\n", errors);
  return got / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velkin::bench
