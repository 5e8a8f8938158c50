#pragma once
// The body of a request made ready for the transport: text, form fields,
// multipart parts and files (read on the blocking pool).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/wire.hpp"

namespace velkin {

struct BuiltBody {
  struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
  };
  enum class Kind { None, Bytes, Multipart } kind = Kind::None;
  std::string bytes;
  std::vector<Part> parts;
  // Content-Type to add when the request carries none.
  std::optional<std::string> content_type;
};

// Builds the body (file contents are read on the blocking pool).
boost::asio::awaitable<std::variant<BuiltBody, SendError>> build_request_body(const WireBody& body);
// The whole file, or "Cannot open file '{}': {}".
std::variant<std::string, SendError> read_body_file(const std::string& path);
// Checks a media type; on failure fills the parser's error text.
bool parse_media_type(std::string_view text, std::string& error);

}  // namespace velkin
