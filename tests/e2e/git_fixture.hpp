#pragma once
// Scratch git world for the git tests: a private HOME with its own git
// configuration, a bare remote reached through a file:// URL, fixed commit
// dates, a fake login shell, and a wrapper around the real git.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/engine_process.hpp"

namespace gitfix {

namespace fs = std::filesystem;
using velkin::test::Engine;
using velkin::test::TempDir;
using json = nlohmann::json;

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) ::chmod(p.c_str(), 0755);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class GitWorld {
 public:
  GitWorld() {
    home_ = tmp_ / "home";
    fs::create_directories(home_);
    write_file(home_ / ".gitconfig",
               "[user]\n\tname = Test Author\n\temail = author@example.test\n"
               "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    // The fake login shell prints whatever PATH the test chose.
    write_file(tmp_ / "bin" / "login-shell",
               "#!/bin/sh\nprintf %s \"$(cat " + quote((tmp_ / "shell-path").string()) + ")\"\n", true);
    set_shell_path("/usr/bin:/bin");
  }

  const fs::path& root() const { return tmp_.path(); }
  fs::path operator/(const std::string& name) const { return tmp_ / name; }

  void set_shell_path(const std::string& path) { write_file(tmp_ / "shell-path", path); }

  // The environment of the engine and of the test's own git commands.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home_.string()},     {"SHELL", (tmp_ / "bin" / "login-shell").string()},
            {"GIT_CONFIG_NOSYSTEM", "1"}, {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"GIT_DIR", std::nullopt},    {"GIT_WORK_TREE", std::nullopt}};
  }

  // Runs a shell command in `dir` with the scratch environment and fixed
  // commit dates; answers its standard output. Fails the test on error.
  std::string sh(const fs::path& dir, const std::string& cmd, bool may_fail = false) {
    std::string full = "cd " + quote(dir.string()) + " && HOME=" + quote(home_.string()) +
                       " GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME=" + quote((home_ / ".config").string()) +
                       " GIT_AUTHOR_DATE='2024-01-02T03:04:05+00:00' GIT_COMMITTER_DATE='2024-01-02T03:04:05+00:00'"
                       " sh -c " +
                       quote(cmd) + " 2>&1";
    std::string out;
    FILE* p = ::popen(full.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    if (!may_fail) EXPECT_EQ(st, 0) << cmd << "\n" << out;
    return out;
  }

  // A bare remote with one commit on main, and a clone of it at `name`.
  fs::path make_remote() {
    fs::path remote = tmp_ / "remote.git";
    if (!fs::exists(remote)) {
      sh(tmp_.path(), "git init -q --bare remote.git && git clone -q " + quote(url()) + " seed 2>/dev/null; true");
      fs::path seed = tmp_ / "seed";
      write_file(seed / "sync" / "velkin.yaml", "format: velkin-sync\n");
      write_file(seed / "README.md", "readme\n");
      sh(seed, "git add -A && git commit -q -m 'first commit' && git push -q origin HEAD:main");
    }
    return remote;
  }
  std::string url() const { return "file://" + (tmp_ / "remote.git").string(); }
  fs::path clone(const std::string& name) {
    make_remote();
    sh(tmp_.path(), "git clone -q " + quote(url()) + " " + quote(name));
    return tmp_ / name;
  }
  std::string head(const fs::path& repo) {
    std::string s = sh(repo, "git rev-parse HEAD");
    return s.substr(0, s.find('\n'));
  }

  Engine& engine() {
    if (!engine_) engine_ = std::make_unique<Engine>(tmp_ / "data", std::vector<std::string>{}, env());
    return *engine_;
  }
  Engine& engine_with(std::map<std::string, std::optional<std::string>> extra) {
    auto e = env();
    for (auto& [k, v] : extra) e[k] = v;
    engine_ = std::make_unique<Engine>(tmp_ / "data", std::vector<std::string>{}, e);
    return *engine_;
  }

 private:
  TempDir tmp_;
  fs::path home_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace gitfix
