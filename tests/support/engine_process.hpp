#pragma once
// Test support: the real executable in stdio mode on a private data folder,
// fed request lines and read back line by line.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkin::test {

using json = nlohmann::json;

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `velkin` with the arguments, the extra environment (a value of nullopt
// removes the variable) and the given standard input; waits for it to exit.
ProcessResult run_velkin(const std::vector<std::string>& args, const std::string& input,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         std::chrono::seconds limit = std::chrono::seconds(60));

// A running engine with pipes on all three streams.
class Engine {
 public:
  // Starts `VELKIN_ENGINE_MODE=stdio velkin --data-dir DIR` plus extra args.
  explicit Engine(const std::filesystem::path& data_dir, std::vector<std::string> extra_args = {},
                  const std::map<std::string, std::optional<std::string>>& env = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void send_line(const std::string& line);
  // Sends {"id": id, "method": method, "params": params}.
  void send(const json& id, const std::string& method, const json& params = nullptr);
  // The next stdout line (without "\n"); nullopt at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads lines until the answer with this id; events and other answers met
  // on the way are kept for later reads.
  json answer(const json& id, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends a request and waits for its answer.
  json call(const std::string& method, const json& params = nullptr);
  // The `ok` of call(); fails the test on an error answer.
  json ok(const std::string& method, const json& params = nullptr);
  // The `error` of call(); fails the test on a success answer.
  json error(const std::string& method, const json& params = nullptr);
  // Reads lines until an event matching pred; other lines are kept.
  json event(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Closes standard input and waits for the exit status.
  int finish(std::chrono::seconds limit = std::chrono::seconds(60));
  std::string stderr_text();
  int pid() const { return pid_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> take_line();

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outbuf_;
  std::vector<json> kept_;
  int next_id_ = 1;
  int status_ = -1;
};

}  // namespace velkin::test
