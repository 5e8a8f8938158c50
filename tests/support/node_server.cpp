/*
 * Runs a Node script as a child process with its standard input and output on pipes. The
 * constructor blocks until the child prints a line or exits, and throws unless that line is a JSON
 * object. The write end of the input pipe stays open for the life of the object, because closing
 * it tells the server to end. The destructor closes it, sends SIGTERM and reaps the child.
 */
#include "support/node_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace velkin::test {

NodeServer::NodeServer(const std::string& script, const std::vector<std::string>& args) {
  int pin[2], pout[2];
  // O_CLOEXEC keeps these descriptors out of other programs the test starts; a stray copy of the
  // write end would stop the server from seeing its input close. The copies made by `dup2` do not
  // carry the flag.
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // Two levels up from this source file is tests, so the script is found beside it in
  // tests/servers.
  const std::string path = (std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / script).string();
  std::vector<std::string> argv_text{"node", path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `argv_text`, which must not change from here on.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    execvp("node", argv.data());
    // Reached if `execvp` fails. The parent then reads end of file, and the empty line becomes
    // "null", which is not an object.
    _exit(127);
  }
  close(pin[0]);
  // With this write end left open, the read below would never see end of file after the child
  // exits.
  close(pout[1]);
  in_ = pin[1];
  std::string line;
  char c;
  while (read(pout[0], &c, 1) == 1 && c != '\n') line += c;
  close(pout[0]);
  info_ = nlohmann::json::parse(line.empty() ? "null" : line, nullptr, false);
  if (!info_.is_object()) {
    // The destructor does not run when a constructor throws, so the child is stopped and reaped
    // here.
    close(in_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(script + " did not start: " + line);
  }
}

NodeServer::~NodeServer() {
  close(in_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace velkin::test
