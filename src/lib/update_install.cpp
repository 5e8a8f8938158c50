/*
 * Installs a new program and its desktop module into the running installation. Each file is
 * written in full under a temporary name and then renamed into place, so a reader sees the old
 * file or the new one but no half-written one. install_update puts the module in first, then swaps
 * the program, and removes other versions' modules last.
 */
#include "lib/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_error.hpp"
#include "base/random.hpp"
#include "lib/host_module.hpp"

namespace velkin {

namespace {

AppError install_error(const std::string& what, int err) {
  return AppError("update", "cannot install the update: " + what + ": " + os_error_text(err));
}

}  // namespace

std::filesystem::path running_executable() {
  // Read once and kept: after the program file is replaced, Linux reports this link with "
  // (deleted)" appended. The first call must therefore come before an update is installed. An
  // empty path means the link could not be read.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

namespace {

// Writes `bytes` beside `target` under a temporary name, flushes it, gives it
// `mode` and renames it over `target`; on failure nothing is left behind.
void write_in_place(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  // The temporary file shares the target's folder because rename is atomic only within one
  // filesystem. The random part keeps two attempts from using the same name.
  std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".update-" + uuid_v4());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) throw install_error(temp.string(), errno);
  // The error number is passed in by value, since close and unlink may overwrite errno before the
  // message is built.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return install_error(temp.string(), err);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    // write may accept fewer bytes than asked; the loop goes on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The mode given to open is cut down by the umask; fchmod sets exactly the bits asked for.
  if (::fchmod(fd, mode) != 0) throw fail(errno);
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(fd) != 0) throw fail(errno);
  // The descriptor is gone even when close fails, so this path does not use fail, which would
  // close it a second time.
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

}  // namespace

void replace_executable(const std::filesystem::path& target, std::string_view program) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) throw install_error(target.string(), errno);
  // The mask drops the file type bits and keeps the permissions, so a program with mode 0755 is
  // replaced by one with 0755.
  write_in_place(target, program, old.st_mode & 07777);
}

void install_update(const std::filesystem::path& exe, const UpdateFiles& files) {
  const std::filesystem::path folder = installed_module_dir(exe, files.module_version);
  const std::filesystem::path modules = folder.parent_path();
  std::error_code ec;
  // Noted before the folder is made, so that a failure removes only a folder this call created.
  // When the same version is installed again, its existing folder stays.
  const bool created = !std::filesystem::exists(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) throw install_error(folder.string(), ec.value());
  try {
    // The new program looks for its module under its own version, so the module must be in place
    // before the program is swapped. If this step throws, the old program is untouched.
    write_in_place(folder / kDesktopModuleName, files.module, 0644);
    replace_executable(exe, files.program);
  } catch (...) {
    if (created) std::filesystem::remove_all(folder, ec);
    throw;
  }
  // The replaced program's module is no longer needed: a desktop process
  // still running it has its module loaded already.
  for (const auto& entry : std::filesystem::directory_iterator(modules, ec)) {
    // Clearing old folders is best effort: the update is already in place, so a removal error goes
    // into ec and is not reported.
    if (entry.path().filename() != files.module_version) std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace velkin
