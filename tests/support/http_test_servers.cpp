/*
 * Starts the Node process and copies its ports and CA path from the JSON line it printed. `dir_`
 * is declared before `server_`, so the directory outlives the process.
 */
#include "support/http_test_servers.hpp"

namespace velkin::test {

HttpTestServers::HttpTestServers() : server_("http_test_server.mjs", {(dir_.path() / "servers").string()}) {
  const auto& ports = server_.info();
  http_port = ports["http"];
  https_port = ports["https"];
  proxy_port = ports["proxy"];
  socks_port = ports["socks"];
  ca_path = ports["ca"];
}

HttpTestServers::~HttpTestServers() = default;

}  // namespace velkin::test
