// Cookie handling on the send path: the same sends to the local server with
// the project's jar used (sent and stored) and with cookie handling off, in
// alternating rounds of one run; the figure is the median of each side and
// their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "batches.hpp"
#include "support/http_test_servers.hpp"

namespace velkin::bench {

namespace {

velkin::test::HttpTestServers& cookie_servers() {
  static auto servers = std::make_unique<velkin::test::HttpTestServers>();
  return *servers;
}

const char* const kProject = "bench-cookies";

json cookie_send(size_t i, const std::string& url, bool cookies) {
  return get_params("bench-cookie-" + std::to_string(i), kProject, url, cookies);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare(Engine& e, const char* name, const std::function<std::string(size_t)>& url, size_t count,
             size_t concurrency) {
  std::vector<double> on, off;
  for (int round = 0; round < 3; ++round) {
    off.push_back(send_rate(e, count, concurrency, [&](size_t i) { return cookie_send(i, url(i), false); }));
    on.push_back(send_rate(e, count, concurrency, [&](size_t i) { return cookie_send(i, url(i), true); }));
  }
  double with = median(on), without = median(off);
  std::printf("%-44s %6zu req  cookies %8.0f req/s  off %8.0f req/s  cost %.2fx\n", name, count, with, without,
              without / with);
  std::fflush(stdout);
}

void cookie_comparison(Engine& e) {
  e.ok("projects.upsert", {{"id", kProject}, {"name", "Bench cookies"}});
  e.ok("cookies.clear", {{"projectId", kProject}});
  // A jar of 50 cookies, all sent with every request to the server.
  std::string fill = cookie_servers().http("/set-cookie?");
  for (int i = 0; i < 50; ++i)
    fill += (i ? "&" : "") + std::string("c=k") + std::to_string(i) + "%3Dv" + std::to_string(i);
  e.ok("http.send", cookie_send(0, fill, true));
  const std::string plain = cookie_servers().http("/static");
  compare(
      e, "http.send 50-cookie jar c=1", [&](size_t) { return plain; }, 2000, 1);
  compare(
      e, "http.send 50-cookie jar c=64", [&](size_t) { return plain; }, 5000, 64);
  // Every answer sets a cookie of its own.
  const std::string setting = cookie_servers().http("/set-cookie?c=session%3D");
  compare(
      e, "http.send Set-Cookie on every answer c=1", [&](size_t i) { return setting + std::to_string(i); }, 2000, 1);
  compare(
      e, "http.send Set-Cookie on every answer c=64", [&](size_t i) { return setting + std::to_string(i); }, 5000, 64);
}

}  // namespace

void add_cookie_batches(std::vector<Batch>& b) {
  b.push_back({"cookies.list (51 cookies)",
               [](size_t) {
                 return std::pair<std::string, json>{"cookies.list", {{"projectId", kProject}}};
               },
               20000, cookie_comparison});
}

}  // namespace velkin::bench
