/*
 * Starts the velkin binary as a child process with pipes on its standard streams, either for one
 * run or as a lasting conversation. Both run_velkin() and Engine start it through spawn() and
 * collect its exit through wait_status(). In Engine, fill() moves bytes from the pipe to outbuf_,
 * take_line() cuts lines from it, and answer() and event() parse them. Those two share kept_: each
 * searches it first and puts there what it read but was not looking for.
 */
#include "support/engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace velkin::test {

TempDir::TempDir() {
  // mkdtemp() writes the unique name over the X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkin-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all() reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Later steps win: the inherited environment, then the fixed test settings, then the caller's
// entries. The caller can therefore set a variable again that was erased here.
std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Only the first "=" separates: "A=b=c" gives the name "A" and the value "b=c".
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["VELKIN_ENGINE_MODE"] = "stdio";
  env.erase("VELKIN_DATA_DIR");
  env.erase("VELKIN_SECRET_BACKEND");
  for (const auto& [k, v] : extra) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Returns the child's pid and hands the caller the parent's pipe ends: in for writing, out and err
// for reading. The caller closes them and reaps the child.
int spawn(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env, int& in,
          int& out, int& err) {
  int pin[2], pout[2], perr[2];
  // Close-on-exec leaves the child only the copies that dup2 puts on 0, 1 and 2. If it inherited
  // the write end of its own input, it would never see that input end.
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  std::vector<std::string> argv_s{VELKIN_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_s, which must stay unchanged until the spawn; the same goes for
  // env_s below.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = build_env(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, VELKIN_BINARY, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: while it held a write end of the outputs, reading them
  // would never reach the end.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  // posix_spawn() returns the error number itself and does not report through errno.
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + strerror(rc));
  in = pin[1];
  out = pout[0];
  err = perr[0];
  return pid;
}

// Polls every 5 ms. A child killed by signal 9 gives 128 + 9 = 137; one still running after the
// deadline is killed and reaped, and gives -2.
int wait_status(int pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string drain(int fd) {
  std::string s;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace

ProcessResult run_velkin(const std::vector<std::string>& args, const std::string& input,
                         const std::map<std::string, std::optional<std::string>>& env, std::chrono::seconds limit) {
  int in, out, err;
  int pid = spawn(args, env, in, out, err);
  // Input and both outputs are served at the same time. A pipe holds a limited amount, so doing
  // one after the other could leave parent and child each waiting for the other.
  std::thread writer([in, input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(in, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing the pipe is what tells the child that its input has ended.
    close(in);
  });
  ProcessResult r;
  std::thread errreader([&] { r.err = drain(err); });
  r.out = drain(out);
  errreader.join();
  writer.join();
  close(out);
  close(err);
  // The limit starts here, after both outputs have ended.
  r.status = wait_status(pid, std::chrono::steady_clock::now() + limit);
  return r;
}

Engine::Engine(const std::filesystem::path& data_dir, std::vector<std::string> extra_args,
               const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> args{"--data-dir", data_dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn(args, env, in_, out_, err_);
  // Non-blocking reads let fill() keep its deadline and let stderr_text() return when nothing more
  // is waiting.
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

Engine::~Engine() {
  if (in_ >= 0) close(in_);
  // Without a finish() status_ is still -1, so the child is killed and reaped here and leaves no
  // zombie.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Engine::send_line(const std::string& line) {
  std::string text = line + "\n";
  // A write to a pipe may take only part of the text, so the rest is sent in further rounds.
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(in_, text.data() + off, text.size() - off);
    if (n <= 0) throw std::runtime_error("engine's standard input closed");
    off += static_cast<size_t>(n);
  }
}

void Engine::send(const json& id, const std::string& method, const json& params) {
  // dump() without indentation escapes line feeds inside strings, so a request is always one line.
  send_line(json{{"id", id}, {"method", method}, {"params", params}}.dump());
}

std::optional<std::string> Engine::take_line() {
  size_t nl = outbuf_.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  if (nl + 1 == outbuf_.size()) {  // the usual case: the line is all there is
    outbuf_.pop_back();
    std::string line = std::move(outbuf_);
    outbuf_.clear();
    return line;
  }
  // More follows the line feed: "a\nb" returns "a" and leaves "b" for the next call.
  std::string line = outbuf_.substr(0, nl);
  outbuf_.erase(0, nl + 1);
  return line;
}

// True means some bytes were added, not that a line is complete. False means the deadline, the end
// of output or a read error.
bool Engine::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // Waits are cut to 1000 ms, so the cast to int cannot overflow; with 2500 ms left the rounds
    // are about 1000, 1000 and 500.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) {
      outbuf_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EINTR) return false;
  }
}

// Buffered lines are returned before the deadline is looked at, even with a limit of zero. On
// nullopt a partial line stays in outbuf_.
std::optional<std::string> Engine::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (size_t scanned = 0;;) {
    // Only what arrived since the last look is searched: a long line comes
    // in many reads.
    if (outbuf_.find('\n', scanned) != std::string::npos) return take_line();
    scanned = outbuf_.size();
    if (!fill(deadline)) return std::nullopt;
  }
}

// Ids are compared as JSON values, so 1 and "1" differ.
json Engine::answer(const json& id, std::chrono::milliseconds limit) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->contains("id") && (*it)["id"] == id && !it->contains("event")) {
      json v = *it;
      kept_.erase(it);
      return v;
    }
  }
  // One deadline covers all the lines read, so a stream of events cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = read_line(left);
    if (!line) {
      ADD_FAILURE() << "no answer for id " << id.dump();
      return nullptr;
    }
    json v = json::parse(*line);
    if (!v.contains("event") && v["id"] == id) return v;
    kept_.push_back(std::move(v));
  }
}

json Engine::call(const std::string& method, const json& params) {
  // The ids run "c1", "c2" and so on; being strings, they cannot equal a numeric id passed to
  // send().
  json id = "c" + std::to_string(next_id_++);
  send(id, method, params);
  return answer(id);
}

json Engine::ok(const std::string& method, const json& params) {
  json a = call(method, params);
  EXPECT_TRUE(a.contains("ok")) << method << " answered " << a.dump();
  // An error answer marks the test as failed but does not stop it; the caller then gets null.
  return a.value("ok", json());
}

json Engine::error(const std::string& method, const json& params) {
  json a = call(method, params);
  EXPECT_TRUE(a.contains("error")) << method << " answered " << a.dump();
  return a.value("error", json());
}

// pred sees the value under "event", not the whole line. Kept events are tried in order of
// arrival, and a match is removed so that it is returned once.
json Engine::event(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->contains("event") && pred((*it)["event"])) {
      json v = (*it)["event"];
      kept_.erase(it);
      return v;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = read_line(left);
    if (!line) {
      ADD_FAILURE() << "no matching event";
      return nullptr;
    }
    json v = json::parse(*line);
    if (v.contains("event") && pred(v["event"])) return v["event"];
    kept_.push_back(std::move(v));
  }
}

int Engine::finish(std::chrono::seconds limit) {
  if (in_ >= 0) {
    close(in_);
    // Marks the pipe as closed so that the destructor does not close the number again.
    in_ = -1;
  }
  status_ = wait_status(pid_, std::chrono::steady_clock::now() + limit);
  return status_;
}

// Returns what has arrived since the last call without waiting for more; after finish() that
// includes the engine's last words.
std::string Engine::stderr_text() {
  std::string s;
  char buf[8192];
  ssize_t n;
  while ((n = read(err_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace velkin::test
