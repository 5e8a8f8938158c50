#include "support/sse_test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace velkin::test {

SseTestServer::SseTestServer() {
  int pin[2], pout[2];
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / "sse_test_server.mjs").string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pin[0]);
  close(pout[1]);
  in_ = pin[1];
  std::string line;
  char c;
  while (read(pout[0], &c, 1) == 1 && c != '\n') line += c;
  close(pout[0]);
  auto info = nlohmann::json::parse(line.empty() ? "null" : line, nullptr, false);
  if (!info.is_object()) throw std::runtime_error("event-stream server did not start: " + line);
  port = info["port"];
}

SseTestServer::~SseTestServer() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace velkin::test
