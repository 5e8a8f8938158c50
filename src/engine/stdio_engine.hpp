#pragma once
// The headless engine: line-delimited JSON requests on standard input,
// answers and events on standard output.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "store/secrets.hpp"

namespace velkin {

struct EngineOptions {
  std::optional<std::filesystem::path> data_dir;
  std::optional<SecretBackend> backend;
};

struct OptionsOutcome {
  enum Kind { Run, Help, UsageError } kind = Run;
  std::string error;  // the text for "engine: {}"
  EngineOptions options;
};

extern const char* const kUsageLine;

// Reads the options from the arguments (without the program name) and the
// two environment values (nullptr when unset; a backend value that is not
// valid UTF-8 is passed as unset).
OptionsOutcome parse_engine_options(const std::vector<std::string>& args, const char* env_data_dir,
                                    const char* env_backend);

struct RequestLine {
  json id;
  std::string id_text;  // the id as the caller wrote it, without blanks; "null" when absent
  std::string method;
  json params;
};

// The longest request line read (64 MiB, without its line feed); a longer
// line is answered as unreadable and skipped.
constexpr size_t kMaxRequestLine = 64 * 1024 * 1024;

// The answer to an unreadable line that is longer than kMaxRequestLine.
std::string overlong_line_message();

// Reads one request line: an object {id, method, params} or an array
// [id, method, params]. On failure returns nullopt and the reader's text
// (ending " at line L column C").
std::optional<RequestLine> parse_request_line(std::string_view line, std::string& error);

// True when the line is empty or holds only Unicode white space.
bool is_blank_line(std::string_view line);

// Runs the engine to the end of its input; returns the exit status.
int run_stdio_engine(const std::vector<std::string>& args);

}  // namespace velkin
