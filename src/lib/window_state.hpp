#pragma once
// Window geometry kept between runs in ".window-state.json" in the data
// directory: one record per window name.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"

namespace velkin {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prev_x = 0;
  int prev_y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Records by window name; records that are unreadable are left out.
std::map<std::string, WindowState> parse_window_states(const json& doc);
json window_states_to_json(const std::map<std::string, WindowState>& states);

// Reads the file; a missing or unreadable file gives no records.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);
// Writes the file (replacing it through a temporary file). Throws AppError "io".
void save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states);

// Fits a saved state to the screens of this run: the window is always shown;
// its size stays between the minimum and the largest work area; a position
// that would leave too little of the window on every work area is dropped
// (the window is then placed by the system).
WindowState fit_to_screens(WindowState s, const std::vector<Rect>& workareas, int min_width, int min_height);

}  // namespace velkin
