/*
 * Runs a child process, gathers its output and exit status under a time limit, and delivers them
 * to a coroutine or a blocking caller. spawn_child creates the pipes and starts the child; a Run
 * then takes over the read ends and drives two reads, the wait for the exit and a timer on one
 * strand, so its state needs no lock. The result is delivered once both pipes are done and the
 * wait for the child has ended. Pending handlers hold a shared_ptr to the Run, which keeps it
 * alive until then.
 */
#include "base/process.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/app_error.hpp"

extern char** environ;

namespace velkin::proc {

namespace asio = boost::asio;

namespace {

using Executor = asio::any_io_executor;
using Done = std::function<void(std::exception_ptr, ProcessOutput)>;

// The descriptor becomes readable when the process ends, so the event loop can wait on it. On -1,
// Run::start falls back to polling.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t at;
  SpawnAttr() { posix_spawnattr_init(&at); }
  ~SpawnAttr() { posix_spawnattr_destroy(&at); }
};

// Owns both ends; -1 marks one that is closed or handed over. Code that takes an end must reset it
// to -1, or the destructor closes it a second time.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// Moves a descriptor above the standard three (when one of them is closed,
// a new pipe may land there and be clobbered while the child's 0-2 are set up).
int above_std(int fd) {
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close() may overwrite errno, and open_pipe reads it to learn why fcntl failed.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.r = above_std(fds[0]);
  // The second move may change errno, so the first result is saved. Both ends are moved before
  // either is checked, so that `p` owns whatever is still open when this returns early.
  int err_r = errno;
  p.w = above_std(fds[1]);
  if (p.r < 0) return err_r;
  if (p.w < 0) return errno;
  return 0;
}

// Spawns the child; answers its pid or an errno value.
int spawn_child(const SpawnSpec& spec, Pipe& out, Pipe& err, pid_t& pid) {
  if (int rc = open_pipe(out)) return rc;
  if (int rc = open_pipe(err)) return rc;

  FileActions fa;
  // The actions run in this order in the child. Closing from 3 upwards must come last, because it
  // closes the pipe ends that the two dup2 actions copy from.
  int rc = posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, out.w, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, err.w, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  if (rc != 0) return rc;

  SpawnAttr at;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // SETSID makes the child's pid its process group id as well, which the kill(-pid_) calls in Run
  // depend on.
  rc = posix_spawnattr_setflags(&at.at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&at.at, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&at.at, &none);
  if (rc != 0) return rc;

  // posix_spawn wants arrays of pointers ended by a null. The entries point into the strings of
  // `spec`, which must stay unchanged until the call returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  rc = ::posix_spawn(&pid, spec.program.c_str(), &fa.fa, &at.at, argv.data(), envp.data());
  if (rc != 0) return rc;
  ::close(out.w), out.w = -1;
  ::close(err.w), err.w = -1;
  // With the parent's write ends closed, the readers see end of file once the last process holding
  // the other copies is gone.
  return 0;
}

class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(const Executor& ex, pid_t pid, Pipe& out, Pipe& err, Limits limits, Done done)
      : strand_(asio::make_strand(ex)),
        out_(strand_),
        err_(strand_),
        pidfd_(strand_),
        timer_(strand_),
        pid_(pid),
        limits_(limits),
        done_(std::move(done)) {
    // The stream descriptors own the read ends from here; -1 stops the Pipe in start_run from
    // closing them too.
    out_.assign(out.r), out.r = -1;
    err_.assign(err.r), err.r = -1;
  }

  ~Run() {
    // Abandoned before the child was reaped (the event loop went away):
    // never leave the group running or a zombie behind.
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int st;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Needs a Run already owned by a shared_ptr, so it cannot be called from the constructor.
  void start() {
    auto self = shared_from_this();
    asio::dispatch(strand_, [self] {
      int fd = open_pidfd(self->pid_);
      if (fd >= 0) {
        self->pidfd_.assign(fd);
        self->wait_pidfd();
      } else {
        // This may reap the child at once, yet the run cannot finish here, since neither read has
        // marked its pipe done.
        self->poll_exit();
      }
      self->timer_.expires_after(self->limits_.timeout);
      self->timer_.async_wait([self](const boost::system::error_code& ec) {
        if (!ec) self->on_timeout();
      });
      self->read(self->out_, self->out_buf_, self->result_.out, self->result_.out_exceeded, self->limits_.stdout_cap,
                 self->result_.out_error, self->out_done_);
      self->read(self->err_, self->err_buf_, self->result_.err, self->result_.err_exceeded, self->limits_.stderr_cap,
                 self->result_.err_error, self->err_done_);
    });
  }

 private:
  using Buffer = std::array<char, 8192>;

  // The reference parameters are members of this Run, and `self` in the handler keeps them valid
  // while a read is pending.
  void read(asio::posix::stream_descriptor& d, Buffer& buf, std::string& into, bool& exceeded, size_t cap,
            std::error_code& error, bool& done) {
    auto self = shared_from_this();
    d.async_read_some(asio::buffer(buf), [self, &d, &buf, &into, &exceeded, cap, &error, &done](
                                             const boost::system::error_code& ec, size_t n) {
      if (n > 0) {
        // With a cap of 10, 8 bytes stored and 5 read, room is 2: two bytes are kept and
        // `exceeded` is set. Filling the cap exactly does not set it.
        size_t room = into.size() < cap ? cap - into.size() : 0;
        into.append(buf.data(), std::min(n, room));
        if (n > room) exceeded = true;
      }
      if (ec) {
        // End of file is the normal end, and errors after a timeout follow from on_timeout closing
        // the pipes, so neither is reported.
        if (ec != asio::error::eof && ec != asio::error::operation_aborted && !self->result_.timed_out)
          error = std::error_code(ec.value(), std::system_category());
        boost::system::error_code ignored;
        d.close(ignored);
        done = true;
        self->maybe_finish();
        return;
      }
      self->read(d, buf, into, exceeded, cap, error, done);
    });
  }

  // Reaps the child when it has ended; answers whether it did.
  bool try_reap() {
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Set even when waitpid fails, so the destructor does not signal or wait for a pid that may no
    // longer be this child.
    reaped_ = true;
    if (r < 0) {
      result_.wait_error = std::error_code(errno, std::system_category());
    } else if (WIFEXITED(st)) {
      result_.exited = true;
      result_.exit_status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      result_.term_signal = WTERMSIG(st);
    }
    return true;
  }

  void wait_pidfd() {
    auto self = shared_from_this();
    pidfd_.async_wait(asio::posix::stream_descriptor::wait_read, [self](const boost::system::error_code& ec) {
      if (self->try_reap()) return self->on_exit();
      // The failure is recorded, and polling takes over so that the child is still reaped.
      if (ec && ec != asio::error::operation_aborted) {
        self->result_.wait_error = std::error_code(ec.value(), std::system_category());
        return self->poll_exit();
      }
      self->wait_pidfd();
    });
  }

  // Without a pidfd: look again every few milliseconds.
  void poll_exit() {
    if (try_reap()) return on_exit();
    auto self = shared_from_this();
    // The handler holds the timer too; as a plain local it would be destroyed on return,
    // cancelling the wait.
    auto t = std::make_shared<asio::steady_timer>(strand_, std::chrono::milliseconds(20));
    t->async_wait([self, t](const boost::system::error_code&) { self->poll_exit(); });
  }

  void on_exit() {
    boost::system::error_code ignored;
    pidfd_.close(ignored);
    exit_done_ = true;
    maybe_finish();
  }

  // Closing the pipes ends the pending reads even if a process outside the group still holds the
  // write ends. Output read so far is kept, and the result still waits for the child to be reaped.
  void on_timeout() {
    if (finished_) return;
    result_.timed_out = true;
    ::kill(-pid_, SIGKILL);
    boost::system::error_code ignored;
    out_.close(ignored);
    err_.close(ignored);
  }

  void maybe_finish() {
    // A child may exit while a descendant keeps its output open. The run then goes on until that
    // pipe closes or the limit passes, so a result can have both `exited` and `timed_out` set.
    if (finished_ || !out_done_ || !err_done_ || !exit_done_) return;
    finished_ = true;
    // A pending timer counts as work, so without this run_process_blocking would not return before
    // the full time limit.
    timer_.cancel();
    auto done = std::move(done_);
    done(nullptr, std::move(result_));
  }

  asio::strand<Executor> strand_;
  asio::posix::stream_descriptor out_, err_, pidfd_;
  asio::steady_timer timer_;
  pid_t pid_;
  Limits limits_;
  Done done_;
  ProcessOutput result_;
  Buffer out_buf_{}, err_buf_{};
  // The three done flags belong to the two reads and the exit wait; finished_ makes completion
  // happen once, and reaped_ tells the destructor whether the child still needs killing and
  // collecting.
  bool out_done_ = false, err_done_ = false, exit_done_ = false, finished_ = false, reaped_ = false;
};

void start_run(const Executor& ex, const SpawnSpec& spec, Limits limits, Done done) {
  Pipe out, err;
  pid_t pid = -1;
  int rc = spawn_child(spec, out, err, pid);
  if (rc != 0) {
    // A failed start is reported from inside this call, before any Run exists.
    done(std::make_exception_ptr(app_error_from_errno(rc)), ProcessOutput{});
    return;
  }
  std::make_shared<Run>(ex, pid, out, err, limits, std::move(done))->start();
}

}  // namespace

// Not a coroutine itself: the awaitable comes straight from the initiation,
// which owns the spawn description until the child has been started.
asio::awaitable<ProcessOutput> run_process(SpawnSpec spec, Limits limits) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, ProcessOutput)>(
      [spec = std::move(spec), limits](auto handler) {
        Executor ex = asio::get_associated_executor(handler);
        // std::function needs a copyable callable and the handler can only be moved, so it is
        // shared through a pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start_run(ex, spec, limits, [h, ex](std::exception_ptr ep, ProcessOutput out) {
          // Posting resumes the coroutine on its own executor and never from within the
          // initiation, even when start_run fails immediately.
          asio::post(ex, [h, ep, out = std::move(out)]() mutable { (*h)(ep, std::move(out)); });
        });
      },
      asio::use_awaitable);
}

ProcessOutput run_process_blocking(SpawnSpec spec, Limits limits) {
  asio::io_context ctx(1);
  ProcessOutput result;
  std::exception_ptr error;
  asio::co_spawn(ctx, run_process(std::move(spec), limits), [&](std::exception_ptr ep, ProcessOutput out) {
    error = ep;
    result = std::move(out);
  });
  // Returns when no work is left, so the callback has filled the locals it captured by reference.
  ctx.run();
  if (error) std::rethrow_exception(error);
  return result;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set_env(std::vector<std::string>& env, std::string_view name, std::optional<std::string_view> value) {
  // The "=" keeps PATH from matching PATH_EXTRA=1. Duplicate entries are all removed and the new
  // one goes to the end; `value` must not view into `env`, whose strings are erased first.
  std::string prefix = std::string(name) + "=";
  std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
  if (value) env.push_back(prefix + std::string(*value));
}

}  // namespace velkin::proc
