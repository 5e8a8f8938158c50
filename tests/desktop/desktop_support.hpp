#pragma once
// Test support for the desktop window: the program on its own data folder
// with its output captured, and the X server it shows its window on. The X
// headers stay out of here (their macros clash with other headers); include
// them last where Xlib itself is called.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/engine_process.hpp"

struct _XDisplay;

namespace velkin::test {

using XWindow = unsigned long;

std::string read_file(const std::filesystem::path& p);

// A desktop program (the fixture build by default) with its own environment
// and captured output; killed when still running at destruction.
class Desktop {
 public:
  Desktop(const std::filesystem::path& log, const std::map<std::string, std::optional<std::string>>& env,
          const std::string& program = VELKIN_DESKTOP_FIXTURE);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  int pid() const { return pid_; }
  // The exit status, or nullopt when the process is still running at the limit.
  std::optional<int> wait(std::chrono::seconds limit);

 private:
  int pid_ = -1;
  int status_ = -1;
};

// A connection to the X server of the test ($DISPLAY).
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  _XDisplay* d() const { return d_; }

  std::optional<long> cardinal(XWindow w, const char* name);
  std::string utf8_property(XWindow w, const char* name);
  // The mapped top-level window of the process (the largest, not GTK's
  // hidden leader window).
  std::optional<XWindow> find_window(int pid, std::chrono::seconds limit, const std::string& title = "Velkin");
  struct Geometry {
    int x, y, width, height;
  };
  Geometry geometry(XWindow w);
  // Asks the window to close, as a window manager's close button does.
  void close(XWindow w);
  // Gives the window the keyboard, as a window manager does on a click.
  void focus(XWindow w);
  // Types ASCII text (and "\n" as Return) on the keyboard, into the window
  // that has the keyboard.
  void type(const std::string& text);
  // The text of the CLIPBOARD selection, as a pasting program asks for it.
  std::string clipboard_text(std::chrono::seconds limit);
  unsigned long pixel(XWindow w, int x, int y);

 private:
  _XDisplay* d_;
};

// A private data folder for one run of the program ($XDG_DATA_HOME).
struct Session {
  TempDir tmp;
  std::filesystem::path data_dir() const { return tmp.path() / "data" / "dev.velkin.app"; }
  std::filesystem::path log() const { return tmp.path() / "desktop.log"; }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (tmp.path() / "data").string()}};
  }
  nlohmann::json saved_state() const {
    return nlohmann::json::parse(read_file(data_dir() / ".window-state.json"), nullptr, false);
  }
  void write_state(const nlohmann::json& main) const;
};

}  // namespace velkin::test
