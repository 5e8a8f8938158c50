// A child process with a pipe on its standard input and one on its standard
// output, for benchmarks that time a program through its pipes. Both ends the
// child uses are closed here once it has started; the caller owns `in` (write
// to the child) and `out` (read from it), closes them and waits for `pid`.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velkin::bench {

struct PipedChild {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
};

// Starts `argv` (its first item found on PATH when it has no slash) with the
// current environment plus `extra_env`.
inline PipedChild spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC)) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  PipedChild child;
  int rc = posix_spawnp(&child.pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  child.in = in[1];
  child.out = out[0];
  return child;
}

}  // namespace velkin::bench
