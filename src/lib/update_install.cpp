#include "lib/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_error.hpp"
#include "base/random.hpp"

namespace velkin {

namespace {

AppError install_error(const std::string& what, int err) {
  return AppError("update", "cannot install the update: " + what + ": " + os_error_text(err));
}

}  // namespace

std::filesystem::path running_executable() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

void replace_executable(const std::filesystem::path& target, std::string_view program) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) throw install_error(target.string(), errno);
  std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".update-" + uuid_v4());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) throw install_error(temp.string(), errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return install_error(temp.string(), err);
  };
  const char* p = program.data();
  size_t left = program.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) throw fail(errno);
  if (::fsync(fd) != 0) throw fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw install_error(temp.string(), err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw install_error(target.string(), err);
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace velkin
