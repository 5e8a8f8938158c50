// Program entry: the mode switch between the headless engine and the
// desktop application, whose host is loaded from its module only here.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/stdio_engine.hpp"
#include "lib/host_module.hpp"

namespace {

// Standard streams closed at start are opened on /dev/null, so that no later
// open file takes their numbers.
void reopen_closed_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_std_streams();
  // A write to a closed pipe fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  const char* mode = std::getenv("VELKIN_ENGINE_MODE");
  if (mode && std::strcmp(mode, "stdio") == 0) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
      return velkin::run_stdio_engine(args);
    } catch (const std::exception& e) {
      std::cerr << "velkin: fatal error: " << e.what() << "\n";
      return 101;
    }
  }
  return velkin::run_desktop_module(argc, argv);
}
