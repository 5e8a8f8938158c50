#pragma once
// Test support: a Node test server from tests/servers in its own process. The
// server prints one JSON line describing itself once it listens; it ends when
// its standard input closes or on SIGTERM.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkin::test {

class NodeServer {
 public:
  // Starts `node tests/servers/<script> <args...>` and reads its first line.
  NodeServer(const std::string& script, const std::vector<std::string>& args = {});
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // The server's first line.
  const nlohmann::json& info() const { return info_; }

 private:
  int pid_ = -1;
  int in_ = -1;
  nlohmann::json info_;
};

}  // namespace velkin::test
