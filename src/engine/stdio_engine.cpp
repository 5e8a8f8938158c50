#include "engine/stdio_engine.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "dispatch/data_dir.hpp"
#include "engine/method_table.hpp"
#include "base/json_text.hpp"
#include "dispatch/runtime.hpp"
#include "engine/line_writer.hpp"
#include "engine/memory_release.hpp"
#include "base/utf8.hpp"

namespace velkin {

const char* const kUsageLine = "usage: engine [--data-dir DIR] [--secret-backend keychain|file|memory]";

namespace {

std::string unknown_backend(std::string_view name) {
  return "unknown secret backend '" + std::string(name) + "' (keychain|file|memory)";
}

// ---- output ---------------------------------------------------------------

// Answers and events, from every thread; closed once the input has ended and
// every task has answered.
LineWriter& output() {
  static auto* writer = new LineWriter(STDOUT_FILENO);  // used until the process ends
  return *writer;
}

// Writes one whole line: the text and "\n".
void write_text_line(std::string text) { output().write(std::move(text)); }

void write_line(const json& value) { write_text_line(dump_json(value)); }

// Answers keep the request's id as its JSON text, so that numbers beyond
// what a double holds, "-0" and the like come back exactly as sent.
std::string answer_text(const std::string& id_text, const Outcome& outcome) {
  if (const auto* ok = std::get_if<json>(&outcome)) return "{\"id\":" + id_text + ",\"ok\":" + dump_json(*ok) + "}";
  if (const auto* text = std::get_if<JsonText>(&outcome)) return "{\"id\":" + id_text + ",\"ok\":" + text->text + "}";
  return "{\"error\":" + dump_json(app_error_to_json(std::get<AppError>(outcome))) + ",\"id\":" + id_text + "}";
}

// A value's text goes out as it is, after the id and before the closing
// brace: a long answer is not copied into a line of its own.
void write_answer(const std::string& id_text, Outcome outcome) {
  if (auto* ok = std::get_if<json>(&outcome))
    return output().write("{\"id\":" + id_text + ",\"ok\":", dump_json(*ok), "}");
  if (auto* text = std::get_if<JsonText>(&outcome))
    return output().write("{\"id\":" + id_text + ",\"ok\":", std::move(text->text), "}");
  write_text_line(answer_text(id_text, outcome));
}

void write_unreadable(const std::string& message) {
  write_line(json{{"error", {{"code", "invalid_request"}, {"message", message}}}, {"id", nullptr}});
}

// Methods that take no lock for long and do no I/O: answered on the reading
// thread, without a hand-off to a worker.
bool answered_inline(const std::string& method) { return method == "app.info"; }

// Methods whose handler only reads its params and starts work that runs on
// the runtime: started on the reading thread, so that the work's own first
// step is the only hand-off (none when the reading thread runs the sends).
bool started_inline(const std::string& method) { return method == "http.send"; }

class StdoutEventSink : public EventSink {
 public:
  void emit(json payload) override { write_line(json{{"event", std::move(payload)}}); }
  void emit_text(std::string&& payload) override { output().write("{\"event\":", std::move(payload), "}"); }
};

// ---- request reader -------------------------------------------------------

constexpr int kMaxDepth = 127;

struct LineShape {
  size_t depth_violation = std::string_view::npos;  // just past the bracket opening level kMaxDepth + 1
  std::string duplicate;                            // a request member given twice
  size_t duplicate_end = 0;                         // just past that member's name
};

// One pass over the line: the nesting limit and the top-level member names.
// Only meaningful for the checks it makes; syntax is left to the JSON reader.
LineShape scan_line(std::string_view text) {
  LineShape shape;
  int depth = 0;
  bool top_object = false, expect_key = false;
  bool seen[3] = {false, false, false};
  static const std::string_view kNames[3] = {"id", "method", "params"};
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t start = i + 1;
      bool escaped = false;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
          escaped = true;
          ++i;
        }
      }
      if (expect_key && depth == 1 && top_object) {
        expect_key = false;
        std::string_view raw = text.substr(start, std::min(i, text.size()) - start);
        std::string name(raw);
        if (escaped) {
          JsonSyntaxError ignored;
          auto decoded = parse_json_text(text.substr(start - 1, i - start + 2), ignored);
          if (decoded && decoded->is_string()) name = decoded->get<std::string>();
        }
        for (int k = 0; k < 3; ++k) {
          if (name != kNames[k]) continue;
          if (seen[k] && shape.duplicate.empty()) {
            shape.duplicate = name;
            shape.duplicate_end = i + 1;
          }
          seen[k] = true;
        }
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        shape.depth_violation = i + 1;
        return shape;
      }
      if (depth == 1) top_object = c == '{';
      expect_key = depth == 1 && c == '{';
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return shape;
}

// ---- the id as written --------------------------------------------------------
// These walk a line that has already been read as valid JSON.

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

// Just past the string that opens at i.
size_t skip_string(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return text.size();
}

// Just past the value that starts at i.
size_t skip_value(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  char c = text[i];
  if (c == '"') return skip_string(text, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < text.size()) {
      char d = text[i];
      if (d == '"') {
        i = skip_string(text, i);
        continue;
      }
      if (d == '{' || d == '[')
        ++depth;
      else if ((d == '}' || d == ']') && --depth == 0)
        return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != ']' && text[i] != '}') ++i;
  return i;
}

// The value's text without the blanks between its tokens.
std::string compact_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '"') {
      size_t end = skip_string(value, i);
      out.append(value.substr(i, end - i));
      i = end;
    } else {
      if (!is_json_space(value[i])) out.push_back(value[i]);
      ++i;
    }
  }
  return out;
}

// The text of the request's id: the first element of an array request, or
// the value of the member "id" of an object request; "null" when absent.
std::string id_text_of(std::string_view line) {
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // the reader skips a byte order mark
  size_t i = skip_space(line, 0);
  if (i >= line.size()) return "null";
  if (line[i] == '[') {
    i = skip_space(line, i + 1);
    return compact_value(line.substr(i, skip_value(line, i) - i));
  }
  for (i = skip_space(line, i + 1); i < line.size() && line[i] == '"';) {
    size_t key_end = skip_string(line, i);
    std::string_view key = line.substr(i, key_end - i);
    bool is_id = key == "\"id\"";
    if (!is_id && key.find('\\') != std::string_view::npos) {
      JsonSyntaxError ignored;
      auto decoded = parse_json_text(key, ignored);
      is_id = decoded && *decoded == "id";
    }
    size_t value = skip_space(line, skip_space(line, key_end) + 1);  // past the ':'
    size_t value_end = skip_value(line, value);
    if (is_id) return compact_value(line.substr(value, value_end - value));
    i = skip_space(line, value_end);
    if (i < line.size() && line[i] == ',') i = skip_space(line, i + 1);
  }
  return "null";
}

std::string position_suffix(std::string_view text, size_t offset) {
  size_t line, column;
  line_column_at(text, offset, line, column);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Lines from this size on count as large: their buffers are given back.
constexpr size_t kLargeLine = 1024 * 1024;

}  // namespace

std::string overlong_line_message() {
  return "request line is longer than " + std::to_string(kMaxRequestLine) + " bytes at line 1 column " +
         std::to_string(kMaxRequestLine + 1);
}

bool is_blank_line(std::string_view line) {
  // A line that opens with a visible ASCII character has text, whatever follows.
  if (!line.empty() && line[0] > ' ' && line[0] < 0x7F) return false;
  if (!is_valid_utf8(line)) return false;
  return trim_unicode_space(line).empty();
}

std::optional<RequestLine> parse_request_line(std::string_view line, std::string& error) {
  LineShape shape = scan_line(line);
  if (shape.depth_violation != std::string_view::npos) {
    error = "recursion limit exceeded" + position_suffix(line, shape.depth_violation);
    return std::nullopt;
  }
  JsonSyntaxError syntax;
  auto parsed = parse_json_text(line, syntax);
  if (!parsed) {
    error = syntax.text();
    return std::nullopt;
  }
  if (!shape.duplicate.empty()) {
    error = "duplicate field `" + shape.duplicate + "`" + position_suffix(line, shape.duplicate_end);
    return std::nullopt;
  }
  json& doc = *parsed;

  // Where the line ends, for the messages about the request as a whole
  // (found only for them: a line may be megabytes long).
  auto at_end = [&] { return position_suffix(line, line.size()); };
  RequestLine req;
  const json* method = nullptr;
  if (doc.is_object()) {
    auto m = doc.find("method");
    if (m == doc.end()) {
      error = "missing field `method`" + at_end();
      return std::nullopt;
    }
    method = &*m;
    if (auto i = doc.find("id"); i != doc.end()) req.id = std::move(*i);
    if (auto p = doc.find("params"); p != doc.end()) req.params = std::move(*p);
  } else if (doc.is_array()) {
    if (doc.size() < 2) {
      error = "invalid length " + std::to_string(doc.size()) + ", expected a request [id, method, params]" + at_end();
      return std::nullopt;
    }
    if (doc.size() > 3) {
      error = "trailing elements: expected at most 3 elements in a request array" + at_end();
      return std::nullopt;
    }
    req.id = std::move(doc[0]);
    method = &doc[1];
    if (doc.size() == 3) req.params = std::move(doc[2]);
  } else {
    // (A string is repeated only in part: the line may be of any length.)
    error =
        "invalid type: " + echoed_text(describe_unexpected(doc)) + ", expected a request object or array" + at_end();
    return std::nullopt;
  }
  if (!method->is_string()) {
    error = invalid_type_text(*method, "a string") + at_end();
    return std::nullopt;
  }
  req.method = method->get<std::string>();
  req.id_text = id_text_of(line);
  return req;
}

OptionsOutcome parse_engine_options(const std::vector<std::string>& args, const char* env_data_dir,
                                    const char* env_backend) {
  OptionsOutcome out;
  auto usage = [&](std::string text) {
    out.kind = OptionsOutcome::UsageError;
    out.error = std::move(text);
    return out;
  };
  if (env_data_dir) out.options.data_dir = std::filesystem::path(env_data_dir);
  if (env_backend) {
    auto b = parse_backend(env_backend);
    if (!b) return usage(unknown_backend(env_backend));
    out.options.backend = b;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    if (name == "-h" || name == "--help") {
      out.kind = OptionsOutcome::Help;
      return out;
    }
    if (name == "--data-dir" || name == "--secret-backend") {
      std::string value;
      if (inline_value)
        value = *inline_value;
      else if (i + 1 < args.size())
        value = args[++i];
      else
        return usage(name + " needs a value");
      if (name == "--data-dir") {
        out.options.data_dir = std::filesystem::path(value);
      } else {
        auto b = parse_backend(value);
        if (!b) return usage(unknown_backend(value));
        out.options.backend = b;
      }
      continue;
    }
    return usage("unknown argument '" + name + "'");
  }
  return out;
}

int run_stdio_engine(const std::vector<std::string>& args) {
  configure_allocator();
  const char* env_backend = std::getenv("VELKIN_SECRET_BACKEND");
  if (env_backend && !is_valid_utf8(env_backend)) env_backend = nullptr;
  OptionsOutcome opts = parse_engine_options(args, std::getenv("VELKIN_DATA_DIR"), env_backend);
  if (opts.kind == OptionsOutcome::Help) {
    std::cerr << kUsageLine << "\n";
    return 0;
  }
  std::filesystem::path data_dir;
  SecretBackend backend = SecretBackend::Memory;
  if (opts.kind == OptionsOutcome::Run) {
    if (opts.options.data_dir) {
      data_dir = *opts.options.data_dir;
      backend = opts.options.backend.value_or(SecretBackend::Memory);
    } else {
      std::string error;
      auto dir = default_data_dir(error);
      if (!dir) {
        opts.kind = OptionsOutcome::UsageError;
        opts.error = error;
      } else {
        data_dir = *dir;
        backend = opts.options.backend.value_or(SecretBackend::Keychain);
      }
    }
  }
  if (opts.kind == OptionsOutcome::UsageError) {
    std::cerr << "engine: " << opts.error << "\n";
    return 3;
  }

  if (backend == SecretBackend::Keychain) {
    if (!cli_secret_access_granted()) {
      std::cerr
          << "velkin: saved secrets are locked for the command line. Turn on \"Allow the command-line tool and "
             "agents to use saved secrets\" in Velkin (Project settings \u2192 Command line & agents), or run with "
             "--no-secrets.\n";
      return 5;
    }
    try {
      (void)keychain_master_key();
    } catch (const KeychainError&) {
      std::cerr << "velkin: couldn't read the Keychain key, so saved secrets aren't available. Run with --no-secrets, "
                   "or check Keychain access.\n";
      return 5;
    }
  }

  Runtime runtime;
  std::shared_ptr<AppState> state;
  try {
    state = AppState::open(data_dir, backend, std::make_shared<StdoutEventSink>());
  } catch (const AppError& e) {
    std::cerr << "engine: failed to open " << data_dir.string() << ": " << e.code << ": " << e.message << "\n";
    return 1;
  }

  std::mutex m;
  std::condition_variable cv;
  size_t running = 0;

  std::vector<std::string> inline_answers;
  MemoryRelease release(runtime);
  auto start = [&](RequestLine req, bool large) {
    if (!large && answered_inline(req.method)) {
      // Answered at once (the handler is synchronous); written with the
      // other answers of the same read.
      dispatch(state, req.method, std::move(req.params),
               [&inline_answers, id_text = req.id_text](const Outcome& outcome) {
                 inline_answers.push_back(answer_text(id_text, outcome));
               });
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m);
      ++running;
    }
    // A task has finished once its answer is written and the task itself has
    // let go of the state, so that the release after the end of input is the
    // last reference and stops the mock servers before the process exits.
    auto steps_left = std::make_shared<std::atomic<int>>(2);
    auto step_done = [&m, &cv, &running, &release, steps_left, large] {
      if (steps_left->fetch_sub(1) != 1) return;
      if (large) release.done();
      std::lock_guard<std::mutex> lock(m);
      if (--running == 0) cv.notify_all();
    };
    const bool here = !large && started_inline(req.method);
    auto run_task = [task_state = state, req = std::move(req), step_done]() mutable {
      dispatch(std::move(task_state), req.method, std::move(req.params),
               [id_text = std::move(req.id_text), step_done](Outcome outcome) {
                 write_answer(id_text, std::move(outcome));
                 step_done();
               });
      step_done();
    };
    if (here)
      run_task();
    else
      boost::asio::post(runtime.io(), std::move(run_task));
  };

  auto handle_line = [&](std::string_view line) {
    if (is_blank_line(line)) return;
    std::string error;
    std::optional<RequestLine> req;
    try {
      req = parse_request_line(line, error);
    } catch (const std::exception& e) {
      error = e.what();  // out of memory and the like: the line is refused, reading goes on
    }
    if (!req) return write_unreadable(error);
    start(std::move(*req), line.size() >= kLargeLine);
  };

  // Standard input. A line longer than the limit is answered at once and the
  // rest of it is skipped unread.
  enum class Reading { Line, SkippingOverlong } reading = Reading::Line;
  std::string pending;
  auto line_done = [&] {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    handle_line(pending);
    pending.clear();
    if (pending.capacity() >= kLargeLine) std::string().swap(pending);
  };
  auto feed = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      chunk.remove_prefix(nl == std::string_view::npos ? chunk.size() : nl + 1);
      if (reading == Reading::Line) {
        if (pending.size() + piece.size() > kMaxRequestLine) {
          write_unreadable(overlong_line_message());
          std::string().swap(pending);
          reading = Reading::SkippingOverlong;
        } else {
          pending.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      if (reading == Reading::Line) line_done();
      reading = Reading::Line;
    }
    if (!inline_answers.empty()) output().write_lines(inline_answers);
  };
  // Once the input has ended and every task has answered, the process ends.
  auto finish = [&] {
    if (reading == Reading::Line && !pending.empty()) handle_line(pending);
    if (!inline_answers.empty()) output().write_lines(inline_answers);
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return running == 0; });
    }
    state.reset();
    // Tasks still running (open connections) end with the process; no line is
    // written after this point.
    output().close();
    std::_Exit(0);
  };

  // From a pipe or a socket, the input is read by the thread that runs the
  // sends, so that a request line and the send it starts are handled without
  // waking another thread; the end is awaited on a thread of its own, while
  // sends still in flight go on.
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode))) {
    runtime.run_sends_here([&](boost::asio::io_context& io) {
      auto in = std::make_shared<boost::asio::posix::stream_descriptor>(io, STDIN_FILENO);
      auto buf = std::make_shared<std::array<char, 65536>>();
      auto read_more = std::make_shared<std::function<void()>>();
      *read_more = [&, in, buf, read_more] {
        in->async_read_some(boost::asio::buffer(*buf), [&, in, buf, read_more](boost::system::error_code ec, size_t n) {
          if (n > 0) feed(std::string_view(buf->data(), n));
          if (!ec) return (*read_more)();
          std::thread(finish).detach();
        });
      };
      (*read_more)();
    });
  }

  // Otherwise (a file, a terminal) it is read on this thread.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  finish();
  return 0;  // not reached: finish ends the process
}

}  // namespace velkin
