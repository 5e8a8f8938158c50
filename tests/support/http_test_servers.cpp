#include "support/http_test_servers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace velkin::test {

namespace {
std::filesystem::path server_script() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / "http_test_server.mjs";
}
}  // namespace

HttpTestServers::HttpTestServers() {
  int pin[2], pout[2];
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  const std::string script = server_script().string();
  const std::string dir = (dir_.path() / "servers").string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    execlp("node", "node", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pin[0]);
  close(pout[1]);
  in_ = pin[1];
  std::string line;
  char c;
  while (read(pout[0], &c, 1) == 1 && c != '\n') line += c;
  close(pout[0]);
  auto ports = json::parse(line.empty() ? "null" : line, nullptr, false);
  if (!ports.is_object()) throw std::runtime_error("test servers did not start: " + line);
  http_port = ports["http"];
  https_port = ports["https"];
  proxy_port = ports["proxy"];
  socks_port = ports["socks"];
  ca_path = ports["ca"];
}

HttpTestServers::~HttpTestServers() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace velkin::test
