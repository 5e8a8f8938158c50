#pragma once
// Response bodies as text or base64, the kinds of send failures, and which
// request headers survive a redirect.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/wire.hpp"

namespace velkin {

constexpr size_t kTextWholeLimit = 20971520;  // 20 MiB decoded whole
constexpr size_t kTextPreview = 2097152;      // 2 MiB decoded of larger texts
constexpr size_t kBase64Limit = 10485760;     // 10 MiB encoded of other bodies

struct Rendering {
  bool textual = false;
  std::string text;  // decoded text, or base64
  bool truncated = false;
};

bool is_textual_body(std::string_view body, const std::optional<std::string>& content_type);
// The encoding named by the charset parameter of a content type; "utf-8"
// when there is none or the label is unknown.
std::string charset_of(const std::optional<std::string>& content_type);
Rendering render_body(std::string_view body, const std::optional<std::string>& content_type, bool full);

std::string base64_encode(std::string_view bytes);

// A failure of the HTTP exchange as the transport describes it.
struct ClientFailure {
  enum class Category { Build, Redirect, Body, Other };
  std::string text;
  std::vector<std::string> causes;
  Category category = Category::Other;
  bool timeout = false;        // some cause is a time-out
  bool connect_setup = false;  // some cause is the connection setup failing
  bool connect = false;        // the failure as a whole is a connect failure
};

SendError classify_send_error(const ClientFailure& failure);

bool is_sensitive_header(std::string_view name);
bool keeps_header_after_method_change(std::string_view name);

}  // namespace velkin
