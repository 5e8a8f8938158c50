#include "dispatch/fs_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/app_error.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"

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

// Folders answer as the system does when one is read; pipes, sockets and
// devices, which could keep a reader waiting, are refused.
void require_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) throw app_error_from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw AppError("io", "not a regular file");
}

// The permission bits the replacement takes over; none for a new file (or
// anything but a regular file), which then gets the default ones.
std::optional<mode_t> replaced_mode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw app_error_from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string parent_folder(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string read_text_limited(const std::string& path, std::optional<uint64_t> max_bytes) {
  const uint64_t limit = max_bytes.value_or(kDefaultReadLimit);
  // Never more than the limit plus one byte is read; the largest limit is
  // its own bound.
  const uint64_t read_cap = limit == UINT64_MAX ? limit : limit + 1;
  check_no_nul(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw app_error_from_errno(errno);
  if (static_cast<uint64_t>(st.st_size) > limit) throw too_large(static_cast<uint64_t>(st.st_size), limit);
  require_regular(st);

  // Opened without waiting (a pipe put in its place meanwhile would block
  // here), then checked again on what was actually opened.
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) throw app_error_from_errno(errno);
  if (::fstat(f.fd, &st) != 0) throw app_error_from_errno(errno);
  require_regular(st);
  // The reported size is not trusted (a file may grow while it is read).
  std::string text;
  text.resize(static_cast<size_t>(std::min<uint64_t>(read_cap, static_cast<uint64_t>(st.st_size) + 1)));
  size_t have = 0;
  while (true) {
    if (have == text.size()) {
      if (have > limit) break;
      text.resize(static_cast<size_t>(std::min<uint64_t>(read_cap, std::max<uint64_t>(have * 2, 65536))));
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

void sync_folder(const std::string& folder) {
  Fd d;
  d.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) throw app_error_from_errno(errno);
  // Some file systems cannot flush a folder; there is nothing more to do there.
  if (::fsync(d.fd) != 0 && errno != EINVAL) throw app_error_from_errno(errno);
}

void replace_file_atomic(const std::string& path, std::string_view bytes, FolderSync sync) {
  check_no_nul(path);
  fs::path target(path);
  const std::string parent = parent_folder(path);
  const std::optional<mode_t> mode = replaced_mode(path);

  fs::path temp = fs::path(parent) / ("." + target.filename().string() + "." + uuid_v4() + ".tmp");
  Fd f;
  // Private until it holds the replaced file's permissions.
  f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
  if (f.fd < 0) throw app_error_from_errno(errno);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return app_error_from_errno(err);
  };
  if (mode && ::fchmod(f.fd, *mode) != 0) throw fail(errno);
  try {
    write_all(f.fd, bytes);
  } catch (const AppError&) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::fsync(f.fd) != 0) throw fail(errno);
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) throw fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) throw fail(errno);
  if (sync == FolderSync::Now) sync_folder(parent);
}

void write_text_atomic(const std::string& path, std::string_view text, FolderSync sync) {
  check_no_nul(path);
  std::error_code ec;
  fs::create_directories(parent_folder(path), ec);
  if (ec) throw app_error_from_io(ec);
  replace_file_atomic(path, text, sync);
}

}  // namespace velkin
