#pragma once
// The records of one HTTP exchange as they cross the RPC boundary: the
// request read from the caller, and the response or failure written back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "base/params.hpp"
#include "store/cookie_jar.hpp"

namespace velkin {

struct WirePart {
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> file_path;
  std::optional<std::string> content_type;
};

struct WireBody {
  enum class Kind { None, Text, Form, Multipart, File };
  Kind kind = Kind::None;
  std::string text;             // Text
  StringPairs fields;           // Form
  std::vector<WirePart> parts;  // Multipart
  std::string path;             // File
};

struct WireRequest {
  std::string id;
  std::string project_id;
  std::string method;
  std::string url;
  StringPairs headers;
  WireBody body;
  uint64_t timeout_ms = 30000;
  bool follow_redirects = true;
  uint64_t max_redirects = 10;
  bool verify_tls = true;
  std::optional<std::string> ca_cert_path;
  std::optional<std::string> proxy_url;
  bool send_cookies = true;
  bool store_cookies = true;

  // Reads the params of a send (an object, or an array in field order).
  // Throws AppError invalid_params with the reader's message.
  static WireRequest from_json(const json& params);
};

struct ResponseTiming {
  double total_ms = 0;
  double ttfb_ms = 0;
  double download_ms = 0;
  json to_json() const;
};

// Milliseconds rounded to one decimal, halves away from zero.
double round_tenth(double ms);

struct WireResponse {
  std::string id;
  int status = 0;
  std::string http_version;
  StringPairs headers;
  std::vector<CookieRecord> cookies;
  std::optional<std::string> body_text;
  std::optional<std::string> body_base64;
  uint64_t body_size = 0;
  bool truncated = false;
  std::optional<std::string> content_type;
  std::string url;
  std::vector<std::string> redirects;
  ResponseTiming timing;
  std::optional<std::string> remote_addr;
  json to_json() const;
  // The same text as dump_json(to_json()), written without building a tree.
  std::string to_json_text() const;
};

struct SendError {
  std::string kind;
  std::string message;
  json to_json() const { return json{{"kind", kind}, {"message", message}}; }
  // The same text as dump_json(to_json()).
  std::string to_json_text() const;
};

// The fixed reason phrase of a status code; "" for codes not in the table.
const char* status_text(int status);

}  // namespace velkin
