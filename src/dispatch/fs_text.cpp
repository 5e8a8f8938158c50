#include "dispatch/fs_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "dispatch/app_error.hpp"
#include "dispatch/random.hpp"
#include "dispatch/text.hpp"

namespace velkin {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A NUL cannot be part of a file name: the system would see only the text
// before it and reach another file than the one named.
void check_no_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw app_error_from_errno(EINVAL);
}

AppError too_large(uint64_t size, uint64_t limit) {
  return AppError("too_large", "file is " + std::to_string(size) + " bytes, limit is " + std::to_string(limit));
}

}  // namespace

std::string read_text_limited(const std::string& path, std::optional<uint64_t> max_bytes) {
  uint64_t limit = max_bytes.value_or(kDefaultReadLimit);
  check_no_nul(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw app_error_from_errno(errno);
  if (static_cast<uint64_t>(st.st_size) > limit) throw too_large(static_cast<uint64_t>(st.st_size), limit);

  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw app_error_from_errno(errno);
  // The reported size is not trusted (devices, pipes and /proc files report
  // 0, and a file may grow): never read more than the limit plus one byte.
  std::string text;
  text.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, std::max<uint64_t>(st.st_size, 0) + 1)));
  size_t have = 0;
  while (true) {
    if (have == text.size()) {
      if (have > limit) break;
      text.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, std::max<uint64_t>(have * 2, 65536))));
    }
    ssize_t n = ::read(f.fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw app_error_from_errno(errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  text.resize(have);
  if (have > limit) throw too_large(have, limit);
  if (!is_valid_utf8(text)) throw AppError("io", "stream did not contain valid UTF-8");
  return text;
}

void write_text_atomic(const std::string& path, const std::string& text) {
  check_no_nul(path);
  fs::path target(path);
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw app_error_from_io(ec);

  fs::path temp = parent / ("." + target.filename().string() + "." + uuid_v4() + ".tmp");
  Fd f;
  f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f.fd < 0) throw app_error_from_errno(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::unlink(temp.c_str());
      throw app_error_from_errno(err);
    }
    done += static_cast<size_t>(n);
  }
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw app_error_from_errno(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw app_error_from_errno(err);
  }
}

}  // namespace velkin
