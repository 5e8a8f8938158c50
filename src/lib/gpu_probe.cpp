/*
 * Looks for directory entries named "renderD..." and tries to open each one, because a node can
 * exist without this process having permission to use it.
 */
#include "lib/gpu_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace velkin {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, ends the loop and gives false.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace velkin
