// The desktop application: one GTK window whose WebKit view shows the
// embedded web interface, the commands the page sends, and the engine state
// behind them.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "content_security_policy.hpp"
#include "base/ascii.hpp"
#include "engine/app_state.hpp"
#include "dispatch/data_dir.hpp"
#include "engine/method_table.hpp"
#include "base/json_text.hpp"
#include "dispatch/runtime.hpp"
#include "lib/assets.hpp"
#include "lib/commands.hpp"
#include "lib/desktop.hpp"
#include "lib/feedback_post.hpp"
#include "lib/host_paths.hpp"
#include "lib/update_install.hpp"
#include "lib/update_service.hpp"
#include "lib/webview_event_sink.hpp"
#include "lib/window_state.hpp"

namespace velkin {

namespace {

// ---- build-time configuration ----------------------------------------------

enum class TitleBarStyle { Visible, Transparent, Overlay };

TitleBarStyle parse_title_bar_style(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "transparent") return TitleBarStyle::Transparent;
  if (lower == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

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

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Velkin";
  c.version = VELKIN_VERSION;
  c.identifier = app_identifier();
  c.description = "Velkin \u2014 local-first API workspace";
  c.window = WindowConfig{"main", "index.html", "Velkin", 1440.0, 900.0, 960.0, 600.0,
                          parse_title_bar_style("Overlay"), true, false};
  c.content_security_policy = kContentSecurityPolicy;
  c.assets = &embedded_assets();
  return c;
}

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << "velkin: fatal error: " << message << "\n" << std::flush;
  _exit(101);
}

// A plain function (or captureless lambda) as a signal handler.
template <typename F>
GCallback to_callback(F* f) {
  return reinterpret_cast<GCallback>(f);
}

// Runs `fn` on the GTK main thread (from any thread).
void on_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The host's message handler lives in a script world of its own. The page's
// scripts, and the scripts of any frame inside it, run in the main world and
// cannot enter it; only the relay below runs there, and only in the top
// frame of the application's own page. So no frame can reach the host.
const char* const kBridgeWorld = "velkin-bridge";
// Where the bridge scripts are injected.
const char* const kAppPages[] = {"velkin://app/*", nullptr};

// The relay, in the bridge world of the top frame: takes each call the page
// dispatches as a "velkin-host-call" event (the text "<id>:<message>"), passes
// it to the host and dispatches the host's answer back as a
// "velkin-host-answer" event ("<id>:<answer>"). Texts are all that crosses
// between the worlds; the id is only put in front, so a large answer is
// neither escaped nor parsed an extra time on its way.
const char* const kRelayScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velkin;
  if (!channel || window.top !== window) return;
  const doc = document;
  doc.addEventListener("velkin-host-call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    if (colon < 1) return;
    const id = detail.slice(0, colon);
    if (!/^[0-9]+$/.test(id)) return;
    const message = detail.slice(colon + 1);
    // Tells the caller that the call was taken.
    event.preventDefault();
    const answer = (text) =>
      doc.dispatchEvent(new CustomEvent("velkin-host-answer", { detail: id + ":" + text }));
    channel.postMessage(message).then(answer, (e) =>
      answer(JSON.stringify({ err: String(e && e.message ? e.message : e) })),
    );
  });
})();)JS";

// The page's side, in the main world of the top frame: the bridge object
// `window.__VELKIN_HOST__`, defined before the page's scripts run.
const char* const kBridgeScript = R"JS((() => {
  if (window.__VELKIN_HOST__) return;
  const doc = document;
  const pending = new Map();
  let next = 0;
  doc.addEventListener("velkin-host-answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    if (colon < 1) return;
    const id = Number(detail.slice(0, colon));
    const text = detail.slice(colon + 1);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    try {
      const parsed = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(parsed, "ok")) call.resolve(parsed.ok);
      else call.reject(parsed.err);
    } catch (e) {
      call.reject(e);
    }
  });
  const listeners = new Map();
  const host = {
    invoke(cmd, args) {
      let text;
      try {
        text = JSON.stringify({ args: args ?? {}, cmd });
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        const call = new CustomEvent("velkin-host-call", { detail: id + ":" + text, cancelable: true });
        if (doc.dispatchEvent(call)) {
          pending.delete(id);
          reject("the desktop host is not reachable from this page");
        }
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };
  Object.defineProperty(host, "__deliver", {
    value(batch) {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const entry of Array.from(set)) {
          try {
            entry(payload);
          } catch (e) {
            console.error(e);
          }
        }
      }
    },
  });
  Object.freeze(host);
  Object.defineProperty(window, "__VELKIN_HOST__", { value: host, writable: false, configurable: false, enumerable: false });
})();)JS";

// ---- the host ----------------------------------------------------------------

class Host;

// A pending answer to one page call; answered on the main thread.
struct PendingAnswer {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // The last reference may go on any thread; the web view's objects are
  // released on the main thread.
  ~PendingAnswer() {
    on_main([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void send(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};
using Answer = std::shared_ptr<PendingAnswer>;

class Host {
 public:
  Host(AppContext ctx, std::vector<std::string> argv)
      : ctx_(std::move(ctx)), argv_(std::move(argv)), executable_(running_executable()) {}

  // The setup hook: update settings, data directory and engine state.
  // Answers the failure's text, or nullopt.
  std::optional<std::string> setup_app() {
    update_settings_ = build_update_settings();
    feedback_endpoint_ = build_feedback_endpoint();
    std::string error;
    auto dir = app_data_dir(error);
    if (!dir) return error;
    data_dir_ = *dir;
    pump_ = std::make_shared<EventPump>();
    try {
      state_ = AppState::open(data_dir_, SecretBackend::Keychain, std::make_shared<WebviewEventSink>(pump_));
    } catch (const AppError& e) {
      return format_app_error(e);
    }
    return std::nullopt;
  }

  void build_window();

 private:
  // Commands
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void invoke_handler(const HostCall& call, Answer answer);
  void rpc_command(RpcArgs args, Answer answer);
  void run_off_main(std::function<std::string()> body, Answer answer);
  void run_in_background(std::function<std::string()> body, Answer answer);
  void check_for_update(Answer answer);
  void install_update(const json& args, Answer answer);
  void start_drag();
  void toggle_maximize();
  void open_dialog(const json& args, bool save, Answer answer);
  void restart(Answer answer);

  // Window
  void set_window_icon();
  void restore_geometry();
  void track_geometry();
  void save_geometry();
  void add_window_buttons(GtkWidget* overlay);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);

  AppContext ctx_;
  std::vector<std::string> argv_;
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
  WindowState geometry_;  // the last size and place while neither maximised nor full screen
  bool maximized_ = false;
  bool fullscreen_ = false;
  // The last primary-button press in the page, for starting a window move.
  struct Press {
    bool valid = false;
    int button = 1;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } press_;
};

void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Host*>(data);
  AssetResponse r = serve_asset(*self->ctx_.assets, webkit_uri_scheme_request_get_uri(request));
  gsize size = r.body.size();
  GBytes* bytes = g_bytes_new(r.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  std::string mime = r.content_type.substr(0, r.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The page reads the type from the headers too (WebAssembly streaming
  // compilation insists on it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Security-Policy", self->ctx_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* self = static_cast<Host*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!link && !new_window) return FALSE;
  if (!new_window && target.rfind("velkin://app/", 0) == 0) return FALSE;
  // Links to the web, mail and phone go to the system's handlers; the view
  // itself never leaves the application's page or opens other windows.
  if (url_in_opener_scope(target)) gtk_show_uri_on_window(GTK_WINDOW(self->window_), target.c_str(), GDK_CURRENT_TIME, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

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
              return answer_ok_text(cli_install(dir, why).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            } catch (const AppError& e) {
              return answer_err(e);
            }
          },
          answer);
      return;
    case Command::CliSecretAccess:
      run_off_main([] { return answer_ok(json(cli_secret_access())); }, answer);
      return;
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
    case Command::AppVersion:
      answer->send(answer_ok(json(ctx_.version)));
      return;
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
    case Command::DialogSave:
      open_dialog(call.args, *command == Command::DialogSave, answer);
      return;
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
    case Command::ProcessRestart:
      restart(answer);
      return;
    case Command::UpdaterCheck:
      check_for_update(answer);
      return;
    case Command::UpdaterDownloadAndInstall:
      install_update(call.args, answer);
      return;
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

void Host::rpc_command(RpcArgs args, Answer answer) {
  auto state = state_;
  boost::asio::post(Runtime::current().io(), [state, args = std::move(args), answer]() mutable {
    dispatch(state, args.method, std::move(args.params), [answer](Outcome outcome) {
      std::string text;
      try {
        if (auto* ok = std::get_if<json>(&outcome))
          text = answer_ok(*ok);
        else
          text = answer_err(std::get<AppError>(outcome));
      } catch (const std::exception& e) {
        text = answer_err(json{{"code", "internal"}, {"message", e.what()}});
      }
      on_main([answer, text = std::move(text)] { answer->send(text); });
    });
  });
}

void Host::run_off_main(std::function<std::string()> body, Answer answer) {
  // One at a time and in the order the page sent them (a grant and its
  // withdrawal must not overtake each other), away from the window's thread.
  if (!commands_) commands_.emplace(Runtime::current().blocking().get_executor());
  boost::asio::post(*commands_, [body = std::move(body), answer] {
    std::string text = body();
    on_main([answer, text = std::move(text)] { answer->send(text); });
  });
}

void Host::run_in_background(std::function<std::string()> body, Answer answer) {
  // Long network work runs beside the command-line commands, not in their queue.
  boost::asio::post(Runtime::current().blocking(), [body = std::move(body), answer] {
    std::string text = body();
    on_main([answer, text = std::move(text)] { answer->send(text); });
  });
}

void Host::check_for_update(Answer answer) {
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

void Host::install_update(const json& args, Answer answer) {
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

void Host::start_drag() {
  GtkWindow* window = GTK_WINDOW(window_);
  if (press_.valid) {
    gtk_window_begin_move_drag(window, press_.button, static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root),
                               press_.time);
    press_.valid = false;
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void Host::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
}

void Host::open_dialog(const json& args, bool save, Answer answer) {
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  bool directory = !save && args.contains("directory") && args["directory"].is_boolean() && args["directory"].get<bool>();
  std::string title = text_arg("title").value_or(save ? "Save" : directory ? "Choose a folder" : "Open");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto it = args.find("filters"); it != args.end() && it->is_array() && !directory) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
      gtk_file_filter_set_name(filter, name.c_str());
      bool any = false;
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          if (ext == "*" || ext.empty()) {
            gtk_file_filter_add_pattern(filter, "*");
          } else {
            // Patterns match letter case exactly; offer both common forms.
            std::string lower = ascii_lower(ext), upper = ext;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
          }
          any = true;
        }
      }
      if (any)
        gtk_file_chooser_add_filter(chooser, filter);
      else
        g_object_unref(g_object_ref_sink(filter));
    }
  }
  if (auto path = text_arg("defaultPath")) {
    std::filesystem::path p(*path);
    if (save) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path()))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    }
  }
  struct Pending {
    Answer answer;
    GtkFileChooserNative* dialog;
  };
  auto* pending = new Pending{answer, dialog};
  g_signal_connect(dialog, "response", to_callback(+[](GtkNativeDialog*, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(p->dialog));
                       if (file) {
                         result = std::string(file);
                         g_free(file);
                       }
                     }
                     p->answer->send(answer_ok(result));
                     g_object_unref(p->dialog);
                     delete p;
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Host::restart(Answer answer) {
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

// The page icon, drawn at 32 and 128 pixels, is the window's icon.
void Host::set_window_icon() {
  const EmbeddedFile* file = ctx_.assets->find("/icon.svg");
  auto svg = file ? decompress_asset(*file) : std::nullopt;
  if (!svg) return;
  GList* icons = nullptr;
  for (int size : {32, 128}) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return;
    gdk_pixbuf_loader_set_size(loader, size, size);
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
}

// ---- window geometry ----------------------------------------------------------

std::vector<Rect> workareas(GdkDisplay* display) {
  std::vector<Rect> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    if (r.width > 0 && r.height > 0) out.push_back(Rect{r.x, r.y, r.width, r.height});
  }
  return out;
}

void Host::restore_geometry() {
  GtkWindow* window = GTK_WINDOW(window_);
  int min_w = static_cast<int>(ctx_.window.min_width), min_h = static_cast<int>(ctx_.window.min_height);
  geometry_.width = static_cast<int>(ctx_.window.width);
  geometry_.height = static_cast<int>(ctx_.window.height);
  auto states = load_window_states(data_dir_ / kWindowStateFile);
  auto it = states.find(ctx_.window.name);
  if (it == states.end()) {
    gtk_window_set_default_size(window, geometry_.width, geometry_.height);
    return;
  }
  WindowState s = fit_to_screens(it->second, workareas(gtk_widget_get_display(window_)), min_w, min_h);
  geometry_ = s;
  if (!s.decorated) gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, s.width, s.height);
  if (s.has_position) gtk_window_move(window, s.x, s.y);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
}

void Host::track_geometry() {
  g_signal_connect(window_, "configure-event", to_callback(+[](GtkWidget* w, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* self = static_cast<Host*>(data);
                     if (self->maximized_ || self->fullscreen_) return FALSE;
                     gint width = 0, height = 0, x = 0, y = 0;
                     gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                     gtk_window_get_position(GTK_WINDOW(w), &x, &y);
                     self->geometry_.width = width;
                     self->geometry_.height = height;
                     self->geometry_.x = x;
                     self->geometry_.y = y;
                     self->geometry_.has_position = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   to_callback(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     auto* self = static_cast<Host*>(data);
                     self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   this);
}

void Host::save_geometry() {
  if (!window_) return;
  if (!maximized_ && !fullscreen_) {
    gint width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    geometry_.width = width;
    geometry_.height = height;
    geometry_.x = x;
    geometry_.y = y;
    geometry_.has_position = true;
  } else if (!geometry_.has_position) {
    // Opened maximised or full screen without a usable saved place: the
    // place it has now stands for it.
    gtk_window_get_position(GTK_WINDOW(window_), &geometry_.x, &geometry_.y);
    geometry_.has_position = true;
  }
  WindowState s = geometry_;
  s.prev_x = s.x;
  s.prev_y = s.y;
  s.maximized = maximized_;
  s.fullscreen = fullscreen_;
  s.visible = gtk_widget_get_visible(window_);
  s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  auto file = data_dir_ / kWindowStateFile;
  auto states = load_window_states(file);
  states[ctx_.window.name] = s;
  try {
    save_window_states(file, states);
  } catch (const AppError& e) {
    std::cerr << "velkin: couldn't save the window state: " << format_app_error(e) << "\n";
  }
}

// ---- the window -----------------------------------------------------------------

// The close, minimise and maximise buttons, floating over the page's title
// bar on the side the desktop's button layout names.
struct ButtonLayout {
  std::vector<std::string> left, right;
};

// Which of the close, minimise and maximise buttons go on which side, after
// the desktop's own button layout.
ButtonLayout window_button_layout() {
  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  std::string text = layout ? layout : "";
  g_free(layout);
  size_t colon = text.find(':');
  std::string sides[2] = {colon == std::string::npos ? text : text.substr(0, colon),
                          colon == std::string::npos ? "" : text.substr(colon + 1)};
  auto names = [](const std::string& side) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= side.size()) {
      size_t end = side.find(',', start);
      if (end == std::string::npos) end = side.size();
      std::string name = side.substr(start, end - start);
      if (name == "close" || name == "minimize" || name == "maximize") out.push_back(name);
      start = end + 1;
    }
    return out;
  };
  ButtonLayout out{names(sides[0]), names(sides[1])};
  if (out.left.empty() && out.right.empty()) out.right = {"minimize", "maximize", "close"};
  return out;
}

// Room taken by a row of buttons: 8 px margins and 32 px a button.
int button_row_width(const std::vector<std::string>& buttons) {
  return buttons.empty() ? 0 : 16 + 32 * static_cast<int>(buttons.size());
}

void Host::add_window_buttons(GtkWidget* overlay) {
  ButtonLayout layout = window_button_layout();

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".velkin-window-buttons button { min-width: 24px; min-height: 24px; padding: 2px; "
                                  "margin: 0 2px; border-radius: 999px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto make_box = [&](const std::vector<std::string>& buttons, GtkAlign align) {
    if (buttons.empty()) return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "velkin-window-buttons");
    gtk_widget_set_halign(box, align);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_top(box, 8);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    for (const auto& name : buttons) {
      std::string icon = "window-" + name + "-symbolic";
      GtkWidget* button = gtk_button_new_from_icon_name(icon.c_str(), GTK_ICON_SIZE_MENU);
      gtk_widget_set_can_focus(button, FALSE);
      gtk_style_context_add_class(gtk_widget_get_style_context(button), "titlebutton");
      gtk_style_context_add_class(gtk_widget_get_style_context(button), name.c_str());
      const char* tip = name == "close" ? "Close" : name == "minimize" ? "Minimize" : "Maximize";
      gtk_widget_set_tooltip_text(button, tip);
      if (name == "close")
        g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_close), window_);
      else if (name == "minimize")
        g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_window_iconify), window_);
      else
        g_signal_connect(button, "clicked", to_callback(+[](GtkButton*, gpointer data) {
                           static_cast<Host*>(data)->toggle_maximize();
                         }),
                         this);
      gtk_container_add(GTK_CONTAINER(box), button);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  };
  make_box(layout.left, GTK_ALIGN_START);
  make_box(layout.right, GTK_ALIGN_END);
}

void Host::build_window() {
  const WindowConfig& wc = ctx_.window;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "velkin", &Host::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velkin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velkin");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (WebKitUserScript* script :
       {webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAppPages, nullptr),
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr)}) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (wc.title_bar != TitleBarStyle::Visible) {
    // The page learns how much of its title bar the window's buttons cover.
    ButtonLayout layout = window_button_layout();
    std::string css = ":root { --velkin-window-buttons-left: " + std::to_string(button_row_width(layout.left)) +
                      "px; --velkin-window-buttons-right: " + std::to_string(button_row_width(layout.right)) + "px; }";
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER,
                                    nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velkin", kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::velkin",
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Host*>(data)->on_message(value, reply);
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
  // The page's own title bar starts window moves; remember the press that began it.
  g_signal_connect(view_, "button-press-event", to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* self = static_cast<Host*>(data);
                     if (e->type == GDK_BUTTON_PRESS && e->button == 1)
                       self->press_ = Press{true, static_cast<int>(e->button), e->x_root, e->y_root, e->time};
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event", to_callback(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     if (e->button == 1) static_cast<Host*>(data)->press_.valid = false;
                     return FALSE;
                   }),
                   this);
  pump_->attach(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), wc.name.c_str());
  set_window_icon();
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
    add_window_buttons(overlay);
  }
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  restore_geometry();
  track_geometry();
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

  std::string start = "velkin://app/" + wc.start_page;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Builds the context on a thread of its own with an 8 MiB stack.
AppContext build_context_on_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "create-context");
        auto* j = static_cast<Job*>(data);
        try {
          j->context = build_app_context();
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "velkin: the generated context failed during its creation\n" << std::flush;
    _exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

namespace {

int app_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  AppContext context = build_context_on_thread();

  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("error while running the application: cannot open the display");

  // The engine's async runtime lives for the whole run.
  Runtime* runtime = nullptr;
  try {
    runtime = new Runtime();
  } catch (const std::exception& e) {
    fatal(std::string("error while running the application: ") + e.what());
  }
  (void)runtime;

  auto* host = new Host(std::move(context), std::move(args));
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
