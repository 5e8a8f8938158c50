// The desktop application: one GTK window whose WebKit view shows the
// embedded web interface, and the commands the page sends, run against the
// engine state behind them.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "dispatch/data_dir.hpp"
#include "engine/method_table.hpp"
#include "base/json_text.hpp"
#include "dispatch/runtime.hpp"
#include "lib/app_scheme.hpp"
#include "lib/commands.hpp"
#include "lib/desktop.hpp"
#include "lib/desktop_context.hpp"
#include "lib/desktop_web_settings.hpp"
#include "lib/feedback_post.hpp"
#include "lib/file_dialog.hpp"
#include "lib/gpu_probe.hpp"
#include "lib/gtk_glue.hpp"
#include "lib/host_paths.hpp"
#include "lib/page_bridge.hpp"
#include "lib/update_install.hpp"
#include "lib/update_service.hpp"
#include "lib/webview_event_sink.hpp"
#include "lib/window_chrome.hpp"
#include "lib/window_placement.hpp"

namespace velkin {

namespace {

class Host {
 public:
  Host(AppContext ctx, std::vector<std::string> argv, bool gpu)
      : ctx_(std::move(ctx)),
        argv_(std::move(argv)),
        gpu_(gpu),
        executable_(running_executable()),
        pump_(std::make_shared<EventPump>()) {}

  // The setup hook: update settings, data directory and engine state.
  // Answers the failure's text, or nullopt.
  std::optional<std::string> setup_app() {
    update_settings_ = build_update_settings();
    feedback_endpoint_ = build_feedback_endpoint();
    std::string error;
    auto dir = app_data_dir(error);
    if (!dir) return error;
    data_dir_ = *dir;
    placement_.emplace(data_dir_, ctx_.window.name);
    try {
      state_ = AppState::open(data_dir_, SecretBackend::Keychain, std::make_shared<WebviewEventSink>(pump_));
    } catch (const AppError& e) {
      return format_app_error(e);
    }
    return std::nullopt;
  }

  // Creates the window (not shown yet) and its web view, and starts loading
  // the page: WebKit's processes start while the engine state opens. The page
  // reaches the commands only from the main loop, which runs after both.
  void start_page();
  // Fills in and shows the window.
  void build_window();

 private:
  // Commands
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void invoke_handler(const HostCall& call, Answer answer);
  void rpc_command(RpcArgs args, const Answer& answer);
  void run_off_main(std::function<std::string()> body, const Answer& answer);
  void run_in_background(std::function<std::string()> body, const Answer& answer);
  void check_for_update(const Answer& answer);
  void install_update(const json& args, const Answer& answer);
  void start_drag() { drag_.start(GTK_WINDOW(window_)); }
  void toggle_maximize() { velkin::toggle_maximize(GTK_WINDOW(window_)); }
  void open_dialog(const json& args, bool save, Answer answer) {
    show_file_dialog(GTK_WINDOW(window_), args, save, std::move(answer));
  }
  void restart(const Answer& answer);
  void save_geometry() {
    if (window_) placement_->save(GTK_WINDOW(window_));
  }

  AppContext ctx_;
  std::vector<std::string> argv_;
  // Whether the web view can draw on a GPU (probed once at start).
  const bool gpu_;
  // The program's file as it was at start: after an update the new program
  // sits there, while /proc/self/exe still names the replaced one.
  std::filesystem::path executable_;
  UpdateSettings update_settings_;
  std::string feedback_endpoint_;
  // The update the last check found, which an install may take.
  std::mutex update_mutex_;
  std::optional<UpdateManifest> found_update_;
  std::filesystem::path data_dir_;
  std::shared_ptr<EventPump> pump_;
  std::shared_ptr<AppState> state_;
  // Where the command-line commands run.
  std::optional<boost::asio::strand<boost::asio::thread_pool::executor_type>> commands_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<WindowPlacement> placement_;
  TitleBarDrag drag_;
};

void Host::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<PendingAnswer>(reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || std::string_view(uri).rfind("velkin://app/", 0) != 0) {
    answer->send(answer_err(json("commands are only accepted from the application's own page")));
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer->send(answer_err(json("invalid command message: expected a JSON text")));
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string error;
  auto call = parse_host_call(text ? text : "", error);
  g_free(text);
  if (!call) {
    answer->send(answer_err(json(error)));
    return;
  }
  invoke_handler(*call, answer);
}

void Host::invoke_handler(const HostCall& call, Answer answer) {
  auto command = route_command(call.cmd);
  if (!command) {
    answer->send(answer_err(json(command_not_found(call.cmd))));
    return;
  }
  std::string error;
  auto fail = [&](const std::string& text) { answer->send(answer_err(json(text))); };
  switch (*command) {
    case Command::Rpc: {
      auto args = read_rpc_args(call.args, error);
      if (!args) return fail(error);
      rpc_command(std::move(*args), answer);
      return;
    }
    case Command::CliInstall:
      run_off_main(
          [] {
            try {
              std::string why;
              auto dir = app_resource_dir(why);
              return answer_ok_text(
                  cli_install(dir, why).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            } catch (const AppError& e) {
              return answer_err(e);
            }
          },
          answer);
      return;
    case Command::CliSecretAccess: run_off_main([] { return answer_ok(json(cli_secret_access())); }, answer); return;
    case Command::SetCliSecretAccess: {
      auto allowed = read_bool_arg(call.args, "allowed", call.cmd, error);
      if (!allowed) return fail(error);
      run_off_main(
          [allowed = *allowed] {
            try {
              set_cli_secret_access(allowed);
              return answer_ok(json(nullptr));
            } catch (const AppError& e) {
              return answer_err(e);
            }
          },
          answer);
      return;
    }
    case Command::AppVersion: answer->send(answer_ok(json(ctx_.version))); return;
    case Command::WindowStartDrag:
      start_drag();
      answer->send(answer_ok(json(nullptr)));
      return;
    case Command::WindowToggleMaximize:
      toggle_maximize();
      answer->send(answer_ok(json(nullptr)));
      return;
    case Command::ClipboardWriteText: {
      auto text = read_string_arg(call.args, "text", call.cmd, error);
      if (!text) return fail(error);
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(window_), GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
      // Kept by the desktop's clipboard manager after the program ends.
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      answer->send(answer_ok(json(nullptr)));
      return;
    }
    case Command::DialogOpen:
    case Command::DialogSave: open_dialog(call.args, *command == Command::DialogSave, answer); return;
    case Command::OpenerOpenUrl: {
      auto url = read_string_arg(call.args, "url", call.cmd, error);
      if (!url) return fail(error);
      if (!url_in_opener_scope(*url)) return fail("not allowed to open " + *url);
      GError* err = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(window_), url->c_str(), GDK_CURRENT_TIME, &err)) {
        std::string message = err ? err->message : "cannot open " + *url;
        if (err) g_error_free(err);
        return fail(message);
      }
      answer->send(answer_ok(json(nullptr)));
      return;
    }
    case Command::ProcessRestart: restart(answer); return;
    case Command::UpdaterCheck: check_for_update(answer); return;
    case Command::UpdaterDownloadAndInstall: install_update(call.args, answer); return;
    case Command::FeedbackSend: {
      std::vector<FormPart> parts;
      try {
        parts = read_feedback_parts(call.args);
      } catch (const AppError& e) {
        return fail(e.message);
      }
      run_in_background(
          [endpoint = feedback_endpoint_, parts = std::move(parts)] {
            try {
              return answer_ok(post_feedback(endpoint, parts));
            } catch (const AppError& e) {
              return answer_err(json(e.message));
            }
          },
          answer);
      return;
    }
  }
}

void Host::rpc_command(RpcArgs args, const Answer& answer) {
  auto state = state_;
  boost::asio::post(Runtime::current().io(), [state, args = std::move(args), answer]() mutable {
    dispatch(state, args.method, std::move(args.params), [answer](Outcome outcome) {
      std::string text;
      try {
        if (auto* ok = std::get_if<json>(&outcome))
          text = answer_ok(*ok);
        else if (auto* ready = std::get_if<JsonText>(&outcome))
          text = answer_ok_text(ready->text);
        else
          text = answer_err(std::get<AppError>(outcome));
      } catch (const std::exception& e) {
        text = answer_err(json{{"code", "internal"}, {"message", e.what()}});
      }
      on_main([answer, text = std::move(text)] { answer->send(text); });
    });
  });
}

void Host::run_off_main(std::function<std::string()> body, const Answer& answer) {
  // One at a time and in the order the page sent them (a grant and its
  // withdrawal must not overtake each other), away from the window's thread.
  if (!commands_) commands_.emplace(Runtime::current().blocking().get_executor());
  boost::asio::post(*commands_, [body = std::move(body), answer] {
    std::string text = body();
    on_main([answer, text = std::move(text)] { answer->send(text); });
  });
}

void Host::run_in_background(std::function<std::string()> body, const Answer& answer) {
  // Long network work runs beside the command-line commands, not in their queue.
  boost::asio::post(Runtime::current().blocking(), [body = std::move(body), answer] {
    std::string text = body();
    on_main([answer, text = std::move(text)] { answer->send(text); });
  });
}

void Host::check_for_update(const Answer& answer) {
  run_in_background(
      [this] {
        try {
          auto update = velkin::check_for_update(update_settings_);
          {
            std::lock_guard lock(update_mutex_);
            found_update_ = update;
          }
          if (!update) return answer_ok(json(nullptr));
          return answer_ok(json{{"body", update->notes}, {"date", update->pub_date}, {"version", update->version}});
        } catch (const AppError& e) {
          return answer_err(json(e.message));
        } catch (const std::exception& e) {
          return answer_err(json(std::string(e.what())));
        }
      },
      answer);
}

void Host::install_update(const json& args, const Answer& answer) {
  std::string error;
  auto version = read_string_arg(args, "version", "updater:download_and_install", error);
  if (!version) {
    answer->send(answer_err(json(error)));
    return;
  }
  run_in_background(
      [this, version = *version] {
        std::optional<UpdateManifest> update;
        {
          std::lock_guard lock(update_mutex_);
          update = found_update_;
        }
        if (!update || update->version != version)
          return answer_err(json("no update to version " + version + " was found; check for updates first"));
        try {
          download_and_install(update_settings_, *update, executable_);
          return answer_ok(json(nullptr));
        } catch (const AppError& e) {
          return answer_err(json(e.message));
        } catch (const std::exception& e) {
          return answer_err(json(std::string(e.what())));
        }
      },
      answer);
}

void Host::restart(const Answer& answer) {
  save_geometry();
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(nullptr);
  // Nothing of this run (listening sockets of mock servers, the store) may
  // stay open in the next one.
  if (DIR* fds = opendir("/proc/self/fd")) {
    int own = dirfd(fds);
    while (dirent* e = readdir(fds)) {
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(fds);
  }
  // The program's file, which after an update holds the new version.
  std::string program = executable_.empty() ? std::string("/proc/self/exe") : executable_.string();
  execv(program.c_str(), args.data());
  answer->send(answer_err(json(std::string("cannot restart: ") + std::strerror(errno))));
}

void Host::start_page() {
  WebKitWebContext* context = make_web_context();
  register_app_scheme(context, ctx_.assets, &ctx_.content_security_policy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_page_bridge(content);
  // The page learns how much of its title bar the window's buttons cover.
  if (ctx_.window.title_bar != TitleBarStyle::Visible) add_window_button_insets(content);
  g_signal_connect(content, "script-message-with-reply-received::velkin",
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) -> gboolean {
                     static_cast<Host*>(data)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  apply_web_settings(webkit_web_view_get_settings(view_), gpu_);
  // The page's own title bar starts window moves.
  drag_.attach(view_);
  pump_->attach(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&decide_navigation), window_);
  // Once the page has loaded and started up, this process's heap gives back
  // what the start-up freed.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_timeout_add_seconds_full(
                         G_PRIORITY_LOW, 3,
                         +[](gpointer) -> gboolean {
                           malloc_trim(0);
                           return G_SOURCE_REMOVE;
                         },
                         nullptr, nullptr);
                   }),
                   nullptr);
  std::string start = "velkin://app/" + ctx_.window.start_page;
  webkit_web_view_load_uri(view_, start.c_str());
}

// The page icon, rendered at 32 and 128 pixels, is the window's icon.
void Host::build_window() {
  const WindowConfig& wc = ctx_.window;
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), wc.name.c_str());
  set_window_icon(GTK_WINDOW(window_), window_icon_assets());
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  // The smallest inner size the window can take.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(wc.min_width), static_cast<int>(wc.min_height));
  if (wc.title_bar != TitleBarStyle::Visible) {
    // The page draws the title bar: the window keeps its client-side frame
    // (resize edges, shadow) and shows no title strip of its own.
    GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(strip, -1, 0);
    gtk_widget_set_no_show_all(strip, TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window_), strip);
    add_window_buttons(overlay, GTK_WINDOW(window_));
  }
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  placement_->restore(GTK_WINDOW(window_), static_cast<int>(wc.width), static_cast<int>(wc.height),
                      static_cast<int>(wc.min_width), static_cast<int>(wc.min_height));
  placement_->track(GTK_WINDOW(window_));
  g_signal_connect(window_, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Host*>(data)->save_geometry();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* self = static_cast<Host*>(data);
    self->save_geometry();
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGHUP, on_signal, this);

  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Without a GPU this process draws nothing with GL, but WebKit still opens
// an EGL display here when it starts a web process, only to look for a GPU
// to name to it; with the software driver that maps Mesa and LLVM into this
// process for good (about 20 MiB of relocated data). The EGL dispatcher
// (libglvnd) reads its list of drivers once, at this process's first EGL
// call: that call is made here with an empty list, so the display WebKit asks
// for later fails and it names no GPU, as it would have found none. The list
// is given back before any web process starts, so the web processes, which
// need EGL, load their drivers as before. Nothing changes when the user chose
// the drivers.
void leave_egl_drivers_to_the_web_processes() {
  if (g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  using QueryString = const char* (*)(void* display, int32_t name);
  auto* query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
  if (!query) return;
  constexpr int32_t kEglExtensions = 0x3055;
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
  query(nullptr, kEglExtensions);  // the client extensions: loads the (empty) list
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

int app_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  AppContext context = build_context_on_thread();

  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  // Without a GPU nothing here draws with GL (the web view composites
  // without it), yet GDK would load the software GL driver at start only to
  // choose GL-capable visuals. Unless the user says otherwise, it is told not
  // to; the web processes started later get the environment as it was.
  const bool gpu = has_render_node();
  const bool gl_off = !gpu && !g_getenv("GDK_GL");
  if (gl_off) g_setenv("GDK_GL", "disable", TRUE);
  // For the same reason WebKit's DMA-BUF renderer, which only composited
  // pages use, is left out unless the user chose: setting it up probes EGL
  // when the web context is made, before the first web process can start.
  // This one stays set, for the web processes too.
  if (!gpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Changed here, while this is the process's only thread.
  if (!gpu) leave_egl_drivers_to_the_web_processes();
  const bool opened = gtk_init_check(&argc, &argv);
  if (gl_off) g_unsetenv("GDK_GL");
  if (!opened) fatal("error while running the application: cannot open the display");

  // The engine's async runtime lives for the whole run.
  Runtime* runtime = nullptr;
  try {
    runtime = new Runtime();
  } catch (const std::exception& e) {
    fatal(std::string("error while running the application: ") + e.what());
  }
  (void)runtime;

  auto* host = new Host(std::move(context), std::move(args), gpu);
  host->start_page();
  // A failing setup hook is a failure to build the application.
  if (auto failure = host->setup_app()) fatal("error while running the application: " + *failure);
  host->build_window();
  gtk_main();
  // The engine state is never torn down: open connections and mock servers
  // end with the process.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int run_desktop(int argc, char** argv) { return app_main(argc, argv); }

}  // namespace velkin
