// The real desktop window on a private X server (run under xvfb-run and a
// private Secret Service): title, page, bridge, events, geometry, start-up
// failures. The program runs over the fixture page of tests/desktop/fixture.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/engine_process.hpp"

// Last: the X headers define macros that clash with the ones above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

using namespace std::chrono_literals;
using velkin::test::Engine;
using velkin::test::TempDir;
using json = nlohmann::json;

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The desktop program with its own data folder and captured output.
class Desktop {
 public:
  Desktop(const std::filesystem::path& log, std::map<std::string, std::optional<std::string>> env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars.erase("VELKIN_ENGINE_MODE");
    for (const auto& [k, v] : env) {
      if (v)
        vars[k] = *v;
      else
        vars.erase(k);
    }
    std::vector<std::string> env_s;
    for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = VELKIN_DESKTOP_FIXTURE;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Desktop() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // The exit status, or nullopt when the process is still running at the limit.
  std::optional<int> wait(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class XServer {
 public:
  XServer() : d_(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (d_) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }

  std::optional<long> cardinal(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
      out = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return out;
  }

  std::string utf8_property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, XInternAtom(d_, "UTF8_STRING", False),
                           &type, &format, &n, &after, &data) == Success &&
        data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  // The mapped top-level window of the process (the largest, not GTK's
  // hidden leader window).
  std::optional<Window> find_window(int pid, std::chrono::seconds limit, const std::string& title = "Velkin") {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      std::optional<Window> found;
      if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable || a.width < 200) continue;
          if (cardinal(children[i], "_NET_WM_PID") == pid && utf8_property(children[i], "_NET_WM_NAME") == title)
            found = children[i];
        }
        if (children) XFree(children);
      }
      if (found) return found;
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  struct Geometry {
    int x, y, width, height;
  };
  Geometry geometry(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d_, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  // Asks the window to close, as a window manager's close button does.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

  // The text of the CLIPBOARD selection, as a pasting program asks for it.
  std::string clipboard_text(std::chrono::seconds limit) {
    Window me = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    Atom target = XInternAtom(d_, "UTF8_STRING", False), prop = XInternAtom(d_, "VELKIN_PASTE", False);
    XConvertSelection(d_, XInternAtom(d_, "CLIPBOARD", False), target, prop, me, CurrentTime);
    XFlush(d_);
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      XEvent e;
      if (!XCheckTypedWindowEvent(d_, me, SelectionNotify, &e)) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      if (e.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, me, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
              Success &&
          data)
        out.assign(reinterpret_cast<char*>(data), n);
      if (data) XFree(data);
      break;
    }
    XDestroyWindow(d_, me);
    return out;
  }

  unsigned long pixel(Window w, int x, int y) {
    XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p & 0xffffff;
  }

 private:
  Display* d_;
};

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
      if (answer.contains("ok") && answer["ok"].is_object() && answer["ok"].value("runs", 0) >= runs) return answer["ok"];
      if (answer.contains("ok") && answer["ok"].contains("crashed")) return answer["ok"];
    }
    std::this_thread::sleep_for(1s);
  }
  return nullptr;
}

struct Session {
  TempDir tmp;
  std::filesystem::path data_dir() const { return tmp.path() / "data" / "dev.velkin.app"; }
  std::filesystem::path log() const { return tmp.path() / "desktop.log"; }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (tmp.path() / "data").string()}};
  }
  json saved_state() const {
    return json::parse(read_file(data_dir() / ".window-state.json"), nullptr, false);
  }
  void write_state(const json& main) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / ".window-state.json") << json{{"main", main}}.dump();
  }
};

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
  EXPECT_EQ(report["updateInstall"],
            (json{{"err", "no update to version 9.9.9 was found; check for updates first"}}));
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
    EXPECT_NE(log.find("error while running the application: io: File exists (os error 17)"), std::string::npos)
        << log;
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
