// Pipes batches of requests into one stdio engine and reports, per batch,
// requests per second and the latency distribution (write of the request line
// to read of its answer).
//
//   velkin_bench [--only NAME] [--scale F]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batches.hpp"

using namespace velkin::test;
using velkin::bench::Batch;
using Clock = std::chrono::steady_clock;

namespace {

// The writer thread sends without waiting for answers while this thread reads them. On one thread,
// sending the whole batch first could block once the pipes were full. Latency therefore includes
// the time a request waits behind those before it.
void run_batch(Engine& e, const Batch& b, size_t count) {
  if (b.setup) b.setup(e);
  // Sized up front so neither thread moves the storage; the writer fills a slot before it sends
  // that request.
  std::vector<Clock::time_point> sent(count);
  std::vector<double> latency(count, -1);
  std::string prefix = b.name + "-";
  auto start = Clock::now();
  std::thread writer([&] {
    std::string chunk;
    for (size_t i = 0; i < count; ++i) {
      auto [method, params] = b.make(i);
      sent[i] = Clock::now();
      e.send_line(json{{"id", i}, {"method", method}, {"params", params}}.dump());
    }
  });
  size_t got = 0, errors = 0;
  while (got < count) {
    auto line = e.read_line(std::chrono::seconds(120));
    if (!line) break;
    json v = json::parse(*line);
    if (v.contains("event")) continue;
    // The id is the request's index, so answers may come in another order.
    size_t id = v["id"].get<size_t>();
    latency[id] = std::chrono::duration<double, std::micro>(Clock::now() - sent[id]).count();
    if (v.contains("error")) ++errors;
    ++got;
  }
  writer.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latency.begin(), latency.end());
  // Turns microseconds into milliseconds. With 1000 requests p99 is index 990 of the sorted list;
  // the min keeps the index in range.
  auto pct = [&](double p) { return latency[std::min(count - 1, static_cast<size_t>(p * count))] / 1000.0; };
  std::printf("%-34s %8zu req %10.0f req/s  p50 %8.2f ms  p90 %8.2f ms  p99 %8.2f ms  max %8.2f ms%s\n", b.name.c_str(),
              count, count / secs, pct(0.5), pct(0.9), pct(0.99), latency.back() / 1000.0,
              errors ? ("  (" + std::to_string(errors) + " errors)").c_str() : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  double scale = 1.0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--scale" && i + 1 < argc)
      scale = std::stod(argv[++i]);
  }
  TempDir dir;
  Engine e(dir.path());
  // Batches share one engine, so what one stores is there for the next.
  for (const Batch& b : velkin::bench::all_batches()) {
    if (!only.empty() && b.name.find(only) == std::string::npos) continue;
    // The floor of 1 keeps small batches in the run: 20 requests at scale 0.01 come to 0 and run
    // as 1.
    run_batch(e, b, std::max<size_t>(1, static_cast<size_t>(b.count * scale)));
  }
  return e.finish() == 0 ? 0 : 1;
}
