#pragma once
// Test support: the local HTTP test servers (plain, TLS with h2, forward
// proxy, SOCKS5 proxy) in one Node process, started for a test and stopped
// when it ends.
#include <filesystem>
#include <string>

#include "support/engine_process.hpp"
#include "support/node_server.hpp"

namespace velkin::test {

class HttpTestServers {
 public:
  HttpTestServers();
  ~HttpTestServers();
  HttpTestServers(const HttpTestServers&) = delete;
  HttpTestServers& operator=(const HttpTestServers&) = delete;

  int http_port = 0;
  int https_port = 0;
  int proxy_port = 0;
  int socks_port = 0;
  std::string ca_path;  // PEM of the CA that signed the TLS server's certificate

  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port) + path; }
  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https_port) + path; }

 private:
  TempDir dir_;
  NodeServer server_;
};

}  // namespace velkin::test
