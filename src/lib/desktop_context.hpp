#pragma once
// What the desktop application is built from: its names, version, main
// window's settings, the page's content security policy and the embedded
// interface files.
#include <string>
#include <string_view>

#include "lib/assets.hpp"

namespace velkin {

enum class TitleBarStyle { Visible, Transparent, Overlay };

TitleBarStyle parse_title_bar_style(std::string_view text);

struct WindowConfig {
  std::string name;
  std::string start_page;
  std::string title;
  double width, height;
  double min_width, min_height;
  TitleBarStyle title_bar;
  bool hidden_title;
  bool drag_drop;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  // Sent with every page response of the application's scheme.
  std::string content_security_policy;
  const AssetTable* assets;
};

// Builds the context on a thread of its own with an 8 MiB stack; ends the
// process when that fails.
AppContext build_context_on_thread();

// Prints "velkin: fatal error: <message>" and ends the process with status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace velkin
