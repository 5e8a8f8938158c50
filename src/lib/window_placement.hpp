#pragma once
// The main window's size and place kept between runs: restored at start,
// followed while the window is neither maximised nor full screen, saved at
// close, on a termination signal and before a restart.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "lib/window_state.hpp"

namespace velkin {

class WindowPlacement {
 public:
  // `name` is the window's record in the state file in `data_dir`.
  WindowPlacement(std::filesystem::path data_dir, std::string name)
      : data_dir_(std::move(data_dir)), name_(std::move(name)) {}

  // Applies the saved state (fitted to this run's screens), else the default size.
  void restore(GtkWindow* window, int width, int height, int min_width, int min_height);
  // Follows the window's size, place and state from here on.
  void track(GtkWindow* window);
  // Writes the window's state; failures are reported on stderr.
  void save(GtkWindow* window);

 private:
  std::filesystem::path data_dir_;
  std::string name_;
  WindowState geometry_;  // the last size and place while neither maximised nor full screen
  bool maximized_ = false;
  bool fullscreen_ = false;
};

}  // namespace velkin
