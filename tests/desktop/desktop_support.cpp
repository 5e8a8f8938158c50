/*
 * Starts the program under test as a child process and acts on its window as an X client of its
 * own. Desktop spawns the program with an adjusted environment and a log file, and later reaps it.
 * The pid it gives leads XServer::find_window to the window, whose id the other XServer methods
 * take. Keys go to whichever window has the keyboard, so focus comes before type. Waiting is done
 * by polling against a steady clock.
 */
#include "desktop_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Last: the X headers define macros that clash with the ones above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace std::chrono_literals;

namespace velkin::test {

// A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts from the test's own environment and applies `env` on top: a value sets the variable,
// nullopt removes it.
Desktop::Desktop(const std::filesystem::path& log, const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& program) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    // Splits at the first "=", so a value may contain more of them: "A=b=c" gives A the value
    // "b=c".
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // An inherited mode is dropped before the overrides are applied, so only a test that sets it
  // passes one on.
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
  // These pointers reach into env_s, so they are taken only once it is complete; growing it could
  // move the strings.
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The log is emptied at each start, so after a restart on the same path it holds the new run's
  // output alone.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the line that opens descriptor 1, so that stderr joins the same log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // On failure pid_ stays -1, which the destructor and the tests take as not started.
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
}

Desktop::~Desktop() {
  // A status below zero means the child hasn't been reaped. Once wait has reaped it, the system
  // may reuse the pid, so it must not be signalled any more.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Desktop::wait(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (status_ < 0) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An end by signal is reported as shells do: SIGKILL (9) gives 137. The result is kept, so
      // later calls return it without another waitpid.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
  return status_;
}

namespace {
XErrorHandler previous_x_error_handler = nullptr;

// Windows come and go while a test looks at them: one destroyed between
// listing and reading answers BadWindow, and the read reports failure instead
// of Xlib ending the test process.
int skip_vanished_windows(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  // Other errors go to the handler that was there before.
  return previous_x_error_handler ? previous_x_error_handler(d, e) : 0;
}
}  // namespace

XServer::XServer() : d_(XOpenDisplay(nullptr)) {
  // The handler is shared by the whole process. A second XServer gets skip_vanished_windows back
  // as the previous one; storing that would make the handler call itself without end.
  XErrorHandler before = XSetErrorHandler(skip_vanished_windows);
  if (before != skip_vanished_windows) previous_x_error_handler = before;
}

XServer::~XServer() {
  if (d_) XCloseDisplay(d_);
}

std::optional<long> XServer::cardinal(XWindow w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> out;
  // Asks for one 32-bit unit, so of a longer property just the first value is read: for
  // _NET_WM_ICON that is the icon's width. Xlib hands format 32 data over as an array of long,
  // hence the cast.
  if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 1)
    out = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return out;
}

std::string XServer::utf8_property(XWindow w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so at most 4096 bytes are read and a longer value is cut.
  if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, XInternAtom(d_, "UTF8_STRING", False),
                         &type, &format, &n, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

std::optional<XWindow> XServer::find_window(int pid, std::chrono::seconds limit, const std::string& title) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        // Passes over windows that vanished since the listing, aren't viewable or are narrower
        // than 200 pixels.
        if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable || a.width < 200) continue;
        // A window without the pid property gives nullopt, which equals no pid. XQueryTree lists
        // from bottom to top, so of several matches the topmost one is kept.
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

XServer::Geometry XServer::geometry(XWindow w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d_, w, &a);
  int x = 0, y = 0;
  Window child;
  // The window's attributes give its position relative to its parent, so its corner (0, 0) is
  // translated to root coordinates to get the place on the screen.
  XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

void XServer::close(XWindow w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. It is a
  // request, and the program closes by itself; Desktop::wait tells when it has ended.
  XSendEvent(d_, w, False, NoEventMask, &e);
  XFlush(d_);
}

void XServer::focus(XWindow w) {
  XSetInputFocus(d_, w, RevertToParent, CurrentTime);
  // Waits until the server has handled the request, so that keys typed next find the focus moved.
  XSync(d_, False);
}

void XServer::type(const std::string& text) {
  KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
  for (char c : text) {
    // Keysyms of printable ASCII characters equal their character codes, so a plain cast is
    // enough; the line break has to be mapped to Return.
    KeySym sym = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
    KeyCode code = XKeysymToKeycode(d_, sym);
    // Characters that no key of the current layout produces are left out.
    if (code == 0) continue;
    // Characters on the shifted level of their key need Shift held.
    bool shifted = XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
    // For "A" the key's plain level gives "a", which differs, so Shift is pressed before the key
    // and released after it; "a" is typed without it.
    if (shifted) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
  }
  XSync(d_, False);
}

std::string XServer::clipboard_text(std::chrono::seconds limit) {
  // The selection's owner delivers the text into a property of the asking window, so a small
  // window that is never shown is made to receive it.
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
    // None means that the conversion failed, for example because nobody owns the clipboard; the
    // result is then empty, as it is when the time runs out.
    if (e.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 65536 units of 4 bytes, 262144 bytes, and deletes the property once it is read
    // to the end.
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

unsigned long XServer::pixel(XWindow w, int x, int y) {
  XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  // Keeps the low 24 bits, the colour as 0xRRGGBB on a usual TrueColor screen, and drops what the
  // server may put above them.
  return p & 0xffffff;
}

void Session::write_state(const nlohmann::json& main) const {
  // The program hasn't run on this folder yet when a test prepares its state, so the folder may
  // have to be made first.
  std::filesystem::create_directories(data_dir());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts. The state is nested under "main", where saved_state finds it again.
  std::ofstream(data_dir() / ".window-state.json") << nlohmann::json{{"main", main}}.dump();
}

}  // namespace velkin::test
