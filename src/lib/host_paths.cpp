#include "lib/host_paths.hpp"

#include "dispatch/data_dir.hpp"

namespace velkin {

std::optional<std::filesystem::path> app_data_dir(std::string& error) { return default_data_dir(error); }

std::optional<std::filesystem::path> app_resource_dir(std::string& error) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "cannot find the program's folder: " + ec.message();
    return std::nullopt;
  }
  return exe.parent_path() / "resources";
}

}  // namespace velkin
