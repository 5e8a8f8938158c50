// The real desktop window on a private X server (run under xvfb-run and a
// private Secret Service): title, page, bridge, events, geometry, start-up
// failures. The program runs over the fixture page of tests/desktop/fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "content_security_policy.hpp"
#include "desktop_support.hpp"

// Last: the X headers define macros that clash with the ones above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using velkin::test::Desktop;
using velkin::test::Engine;
using velkin::test::read_file;
using velkin::test::Session;
using velkin::test::XServer;
using json = nlohmann::json;

namespace {

// The report the fixture page leaves in the store, read through the engine.
json wait_for_key(const std::filesystem::path& data_dir, const std::string& key, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    Engine engine(data_dir);
    json answer = engine.call("kv.get", {{"key", key}});
    engine.finish();
    if (answer.contains("ok") && !answer["ok"].is_null()) return answer["ok"];
    std::this_thread::sleep_for(1s);
  }
  return nullptr;
}

json wait_for_report(const std::filesystem::path& data_dir, int runs, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(data_dir / "velkin.db")) {
      Engine engine(data_dir);
      json answer = engine.call("kv.get", {{"key", "fixture-report"}});
      engine.finish();
      if (answer.contains("ok") && answer["ok"].is_object() && answer["ok"].value("runs", 0) >= runs)
        return answer["ok"];
      if (answer.contains("ok") && answer["ok"].contains("crashed")) return answer["ok"];
    }
    std::this_thread::sleep_for(1s);
  }
  return nullptr;
}

// Whether the machine has a DRM render node (a GPU the web view can draw on).
bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Whether the process has a Mesa GL driver ("*_dri.so") mapped.
bool maps_gl_driver(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with("_dri.so")) return true;
  return false;
}

}  // namespace

TEST(desktop_window, opens_on_the_embedded_page_and_bridges_commands_and_events) {
  XServer x;
  ASSERT_NE(x.d(), nullptr) << "no X display";
  Session s;
  {
    Engine engine(s.data_dir());
    engine.ok("kv.set", {{"key", "fixture-mode"}, {"value", "full"}});
    ASSERT_EQ(engine.finish(), 0);
  }
  Desktop app(s.log(), s.env());
  ASSERT_GT(app.pid(), 0);
  auto w = x.find_window(app.pid(), 120s);
  ASSERT_TRUE(w) << read_file(s.log());

  EXPECT_EQ(x.utf8_property(*w, "_NET_WM_NAME"), "Velkin");
  // The page icon is the window's icon, first at 32 x 32.
  std::optional<long> icon;
  for (int i = 0; i < 100 && !icon; ++i, std::this_thread::sleep_for(100ms)) icon = x.cardinal(*w, "_NET_WM_ICON");
  EXPECT_EQ(icon, 32);
  // 1440 x 900 inside, plus the thin client-side frame.
  auto g = x.geometry(*w);
  EXPECT_GE(g.width, 1440);
  EXPECT_LE(g.width, 1440 + 40);
  EXPECT_GE(g.height, 900);
  EXPECT_LE(g.height, 900 + 40);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.d(), *w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_GE(hints.min_width, 960);
  EXPECT_LE(hints.min_width, 960 + 40);
  EXPECT_GE(hints.min_height, 600);
  EXPECT_LE(hints.min_height, 600 + 40);

  // The page reports, restarts the program once (same process, new
  // window) and reports again.
  json report = wait_for_report(s.data_dir(), 2, 240s);
  ASSERT_FALSE(report.is_null()) << read_file(s.log());
  EXPECT_EQ(report["runs"], 2);
  EXPECT_EQ(report["storage"], "run 1");
  // The window's buttons float over the page; the page learns the room they
  // take on each side (GTK's default layout: all three on the right).
  EXPECT_EQ(report["buttons"], json::array({"0px", "112px"}));
  w = x.find_window(app.pid(), 120s);
  ASSERT_TRUE(w) << read_file(s.log());
  EXPECT_EQ(x.utf8_property(*w, "_NET_WM_NAME"), "Velkin");
  ASSERT_FALSE(report.contains("crashed")) << report.dump();
  EXPECT_EQ(report["bridge"], (json{{"frozen", true}, {"writable", false}}));
  EXPECT_EQ(report["version"], (json{{"ok", "0.1.5"}}));
  EXPECT_EQ(report["unknownCommand"], (json{{"err", "command rpcx not found"}}));
  EXPECT_EQ(report["unknownMethod"],
            (json{{"err", {{"code", "unknown_method"}, {"message", "Unknown method 'nope.nothing'"}}}}));
  ASSERT_TRUE(report["missingMethod"]["err"].is_string()) << report["missingMethod"];
  EXPECT_EQ(report["nullParams"], (json{{"err", {{"code", "invalid_params"}, {"message", "missing string 'key'"}}}}));
  EXPECT_EQ(report["kvRoundTrip"], (json{{"ok", {{"n", 1}}}}));
  ASSERT_TRUE(report["openFileUrl"]["err"].is_string()) << report["openFileUrl"];
  EXPECT_EQ(report["updateCheck"], (json{{"err", "no update feed is configured for this build"}}));
  EXPECT_EQ(report["updateInstall"], (json{{"err", "no update to version 9.9.9 was found; check for updates first"}}));
  EXPECT_EQ(report["feedback"], (json{{"err", "no report endpoint is configured for this build"}}));
  // The command-line grant in the Secret Service.
  EXPECT_EQ(report["accessBefore"], (json{{"ok", false}}));
  EXPECT_EQ(report["grant"], (json{{"ok", nullptr}}));
  EXPECT_EQ(report["accessGranted"], (json{{"ok", true}}));
  EXPECT_EQ(report["withdraw"], (json{{"ok", nullptr}}));
  EXPECT_EQ(report["withdrawAgain"], (json{{"ok", nullptr}}));
  EXPECT_EQ(report["accessAfter"], (json{{"ok", false}}));
  ASSERT_TRUE(report["grantBadArg"]["err"].is_string()) << report["grantBadArg"];
  EXPECT_EQ(report["quickToggles"], (json{{"ok", false}}));
  // Every response of the page's scheme carries the content security policy,
  // and the page runs under it.
  EXPECT_EQ(report["csp"], (json{{"/", velkin::kContentSecurityPolicy},
                                 {"/assets/app.js", velkin::kContentSecurityPolicy},
                                 {"/assets/empty.wasm", velkin::kContentSecurityPolicy},
                                 {"/assets/missing.js", velkin::kContentSecurityPolicy}}));
  EXPECT_EQ(report["inlineRan"], false);
  EXPECT_EQ(report["eval"], (json{{"err", "EvalError"}}));
  // The page's own fetch to the loopback mock server is refused: it never
  // arrives (the hits below are the engine's sends alone).
  EXPECT_EQ(report["loopbackFetch"], (json{{"refused", "TypeError"}}));
  // A frame running script inside the page finds no road to the host of its
  // own, and what it tried wrote nothing.
  EXPECT_EQ(report["frame"], (json{{"host", "undefined"}, {"handler", "undefined"}}));
  EXPECT_EQ(report["frameWrote"], (json{{"ok", nullptr}}));
  // Files of the page: real types, WebAssembly compiles, unknown paths 404.
  EXPECT_EQ(report["wasm"], (json{{"status", 200}, {"type", "application/wasm"}}));
  EXPECT_EQ(report["wasmCompiles"], (json{{"ok", true}}));
  EXPECT_EQ(report["missing"], (json{{"status", 404}}));
  // Engine events reach the page in the order emitted.
  EXPECT_EQ(report["events"], (json{"/one", "/two", "/three"}));
  EXPECT_EQ(report["mockStop"], (json{{"ok", nullptr}}));
  EXPECT_EQ(report["order"], json::array({json::array({"quick", {{"n", 1}}}), json::array({"slow", 200})}));

  // The page's file dialog opens with its title; closing it answers null.
  auto dialog = x.find_window(app.pid(), 60s, "Fixture open");
  ASSERT_TRUE(dialog) << read_file(s.log());
  x.close(*dialog);
  EXPECT_EQ(wait_for_key(s.data_dir(), "fixture-dialog", 60s), (json{{"ok", nullptr}}));

  EXPECT_EQ(report["clipboard"], (json{{"ok", nullptr}}));
  ASSERT_TRUE(report["clipboardBadArg"]["err"].is_string()) << report["clipboardBadArg"];
  EXPECT_EQ(x.clipboard_text(30s), "copied \u2713 2");

  // The page is drawn: its background colour fills the window's middle.
  EXPECT_EQ(x.pixel(*w, g.width / 2, g.height * 3 / 4), 0x1d4ed8UL);
  // Without a GPU the program itself draws nothing with GL and loads no GL
  // driver; the web process, which draws the page above, keeps its own.
  if (!has_render_node()) EXPECT_FALSE(maps_gl_driver(app.pid()));

  x.close(*w);
  EXPECT_EQ(app.wait(60s), 0) << read_file(s.log());
  json saved = s.saved_state();
  ASSERT_TRUE(saved.contains("main")) << saved;
  EXPECT_EQ(saved["main"]["width"], 1440);
  EXPECT_EQ(saved["main"]["height"], 900);
  EXPECT_EQ(saved["main"]["maximized"], false);
  EXPECT_EQ(saved["main"]["visible"], true);
}

TEST(desktop_geometry, saved_geometry_is_restored_and_kept_usable) {
  XServer x;
  ASSERT_NE(x.d(), nullptr) << "no X display";
  struct Case {
    json saved;
    const char* what;
  };
  const Case cases[] = {
      {{{"width", 1000}, {"height", 700}, {"x", 100}, {"y", 120}, {"visible", true}}, "restored as saved"},
      {{{"width", 1100}, {"height", 650}, {"x", 5000}, {"y", 4000}, {"visible", false}}, "off every screen"},
      {{{"width", 300}, {"height", 200}, {"x", 50}, {"y", 50}}, "below the minimum"},
      {{{"width", 6000}, {"height", 5000}, {"x", 0}, {"y", 0}}, "larger than the screen"},
      {{{"width", 1000}, {"height", 700}, {"x", 100}, {"y", 120}, {"maximized", true}}, "left maximized"},
      {{{"width", 1000}, {"height", 700}, {"x", 100}, {"y", 120}, {"fullscreen", true}}, "left fullscreen"},
      {{{"width", 1000}, {"height", 700}, {"x", 100}, {"y", 120}, {"decorated", false}}, "undecorated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.write_state(c.saved);
    Desktop app(s.log(), s.env());
    auto w = x.find_window(app.pid(), 120s);
    ASSERT_TRUE(w) << read_file(s.log());
    // Give the window a moment to settle before reading and closing it.
    std::this_thread::sleep_for(2s);
    auto g = x.geometry(*w);
    // Always visible on the 1920 x 1080 screen.
    EXPECT_GE(g.x + g.width, 100);
    EXPECT_LE(g.x, 1920 - 100);
    EXPECT_GE(g.y + g.height, 40);
    EXPECT_LE(g.y, 1080 - 40);
    x.close(*w);
    ASSERT_EQ(app.wait(60s), 0) << read_file(s.log());
    json main = s.saved_state()["main"];
    std::string what = c.what;
    if (what == "restored as saved") {
      EXPECT_EQ(main["width"], 1000);
      EXPECT_EQ(main["height"], 700);
      EXPECT_EQ(main["x"], 100);
      EXPECT_EQ(main["y"], 120);
      EXPECT_NEAR(g.x, 100, 20);
      EXPECT_NEAR(g.y, 120, 20);
    } else if (what == "off every screen") {
      EXPECT_EQ(main["width"], 1100);
      EXPECT_EQ(main["height"], 650);
      EXPECT_EQ(main["visible"], true);
      EXPECT_LT(main["x"].get<int>(), 1920);
      EXPECT_LT(main["y"].get<int>(), 1080);
    } else if (what == "left maximized" || what == "left fullscreen" || what == "undecorated") {
      // Reopened that way; the size and place to return to are kept.
      EXPECT_EQ(main["maximized"], what == "left maximized");
      EXPECT_EQ(main["fullscreen"], what == "left fullscreen");
      EXPECT_EQ(main["decorated"], what != "undecorated");
      EXPECT_EQ(main["width"], 1000);
      EXPECT_EQ(main["height"], 700);
      EXPECT_EQ(main["x"], 100);
      EXPECT_EQ(main["y"], 120);
    } else if (what == "below the minimum") {
      EXPECT_EQ(main["width"], 960);
      EXPECT_EQ(main["height"], 600);
    } else {
      EXPECT_LE(main["width"].get<int>(), 1920);
      EXPECT_LE(main["height"].get<int>(), 1080);
      EXPECT_LE(g.width, 1920 + 20);
    }
  }
}

TEST(desktop_startup, engine_state_failure_stops_start_up_with_its_text) {
  // A file where the data folder should be; every mode value that is not
  // exactly "stdio" starts the desktop application.
  for (std::optional<std::string> mode : {std::optional<std::string>(), std::optional<std::string>("STDIO"),
                                          std::optional<std::string>("stdio "), std::optional<std::string>("")}) {
    SCOPED_TRACE(mode ? "mode '" + *mode + "'" : "no mode");
    Session s;
    std::filesystem::create_directories(s.tmp.path() / "data");
    std::ofstream(s.data_dir()) << "not a folder";
    auto env = s.env();
    env["VELKIN_ENGINE_MODE"] = mode;
    Desktop app(s.log(), env);
    EXPECT_EQ(app.wait(120s), 101);
    std::string log = read_file(s.log());
    EXPECT_NE(log.find("error while running the application: io: File exists (os error 17)"), std::string::npos) << log;
  }
  // No home directory at all; no display to open the window on.
  const std::pair<std::map<std::string, std::optional<std::string>>, const char*> failures[] = {
      {{{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, "HOME is not set"},
      {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, "cannot open the display"},
  };
  for (const auto& [env, text] : failures) {
    Session s;
    auto all = s.env();
    for (const auto& [k, v] : env) all[k] = v;
    Desktop app(s.log(), all);
    EXPECT_EQ(app.wait(120s), 101) << text;
    std::string log = read_file(s.log());
    EXPECT_NE(log.find(text), std::string::npos) << log;
  }
}
