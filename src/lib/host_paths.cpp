/*
 * Works out the data and resource folders, the latter from the executable's location. Failures
 * come back as nullopt with a text in error, not as exceptions.
 */
#include "lib/host_paths.hpp"

#include "dispatch/data_dir.hpp"

namespace velkin {

std::optional<std::filesystem::path> app_data_dir(std::string& error) { return default_data_dir(error); }

std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
  std::filesystem::path folder = exe.parent_path();
  // /usr/bin/velkin gives /usr/share/velkin, while /work/out/velkin gives /work/out/resources;
  // only a folder named exactly "bin" counts as installed.
  if (folder.filename() == "bin") return folder.parent_path() / "share" / "velkin";
  return folder / "resources";
}

std::optional<std::filesystem::path> app_resource_dir(std::string& error) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "cannot find the program's folder: " + ec.message();
    return std::nullopt;
  }
  return resource_dir_for(exe);
}

}  // namespace velkin
