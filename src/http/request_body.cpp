// Boost 1.74 coroutine frames trip a false positive of this warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "http/request_body.hpp"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "dispatch/runtime.hpp"
#include "http/one_shot.hpp"

namespace velkin {

std::variant<std::string, SendError> read_body_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno is read right after the open, before is_directory or the string work below can change
  // it.
  int err = errno;
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux, so it is turned into an ordinary open
  // failure with EISDIR by closing the stream.
  if (in && std::filesystem::is_directory(path, ec)) err = EISDIR, in.close();
  if (!in.is_open())
    return SendError{"invalid_request", "Cannot open file '" + path + "': " + os_error_text(err ? err : ENOENT)};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return SendError{"invalid_request", "Cannot open file '" + path + "': " + os_error_text(EIO)};
  return data;
}

// Eats s from the left: the type up to the slash, the subtype, then parameters until nothing
// remains. For "text/plain; charset=utf-8" the loop starts at "; charset=utf-8", checks the name
// charset, eats utf-8 and returns true on the empty rest. error is written only on failure.
bool parse_media_type(std::string_view text, std::string& error) {
  std::string_view s = trim_header_value(text);
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) {
    error = "a media type needs a type and a subtype separated by '/'";
    return false;
  }
  std::string_view type = s.substr(0, slash);
  s.remove_prefix(slash + 1);
  size_t end = 0;
  while (end < s.size() && is_tchar(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view subtype = s.substr(0, end);
  s.remove_prefix(end);
  if (!is_http_token(type) || !is_http_token(subtype)) {
    error = "invalid type or subtype";
    return false;
  }
  // Each pass must start with a semicolon, so stray text after a parameter value is refused on the
  // next pass. A trailing semicolon is accepted.
  for (;;) {
    s = trim_header_value(s);
    if (s.empty()) return true;
    if (s.front() != ';') {
      error = "unexpected text after the subtype";
      return false;
    }
    s.remove_prefix(1);
    s = trim_header_value(s);
    if (s.empty()) return true;
    size_t eq = s.find('=');
    if (eq == std::string_view::npos || !is_http_token(s.substr(0, eq))) {
      error = "invalid parameter";
      return false;
    }
    s.remove_prefix(eq + 1);
    if (!s.empty() && s.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < s.size(); ++i) {
        // A backslash hides the next character, so an escaped quote does not end the value; a
        // backslash at the very end runs past it and leaves closed false.
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) {
        error = "unterminated quoted parameter value";
        return false;
      }
      s.remove_prefix(i + 1);
    } else {
      size_t v = 0;
      while (v < s.size() && is_tchar(static_cast<unsigned char>(s[v]))) ++v;
      if (v == 0) {
        error = "invalid parameter value";
        return false;
      }
      s.remove_prefix(v);
    }
  }
}

namespace {

// Works on bytes, so a character outside ASCII becomes one escape per UTF-8 byte: "é" gives
// %C3%A9, and "a b&" gives a+b%26.
std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Picks the name a multipart part reports for its file: /a/b.txt gives b.txt, /a/b/ gives b, and a
// bare / or a path ending in .. gives file.
std::string file_name_of(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") {
    // A trailing separator: the last normal component before it.
    auto parent = p.parent_path();
    if (name.empty() && !parent.empty() && parent != p) {
      std::string up = parent.filename().string();
      if (!up.empty() && up != "." && up != "..") return lossy_utf8(up);
    }
    return "file";
  }
  return lossy_utf8(name);
}

// Reads a file on the blocking pool.
boost::asio::awaitable<std::variant<std::string, SendError>> read_file_async(const std::string& path) {
  // A thread of the blocking pool sets done and the coroutine resumes with the value, so reading a
  // file does not hold up the send lane. The handler has its own copy of path.
  OneShot<std::variant<std::string, SendError>> done;
  boost::asio::post(Runtime::current().blocking(), [done, path] { done.set(read_body_file(path)); });
  co_return co_await done.wait();
}

}  // namespace

// body is held by reference across the file reads, so the caller must keep it alive until the
// coroutine ends. The first file or content type that fails ends the build with its SendError, and
// what was built so far is dropped.
boost::asio::awaitable<std::variant<BuiltBody, SendError>> build_request_body(const WireBody& body) {
  BuiltBody b;
  switch (body.kind) {
    case WireBody::Kind::None: break;
    case WireBody::Kind::Text:
      b.kind = BuiltBody::Kind::Bytes;
      b.bytes = body.text;
      break;
    case WireBody::Kind::Form: {
      b.kind = BuiltBody::Kind::Bytes;
      std::string out;
      for (const auto& [k, v] : body.fields) {
        // A written field holds at least "=", so out is empty only before the first one.
        if (!out.empty()) out += '&';
        out += form_encode(k) + "=" + form_encode(v);
      }
      b.bytes = std::move(out);
      b.content_type = "application/x-www-form-urlencoded";
      break;
    }
    case WireBody::Kind::Multipart:
      b.kind = BuiltBody::Kind::Multipart;
      for (const auto& p : body.parts) {
        BuiltBody::Part part;
        part.name = p.name;
        if (p.file_path) {
          auto data = co_await read_file_async(*p.file_path);
          if (auto* e = std::get_if<SendError>(&data)) co_return *e;
          part.data = std::move(std::get<std::string>(data));
          part.file_name = file_name_of(*p.file_path);
        } else {
          part.data = p.text.value_or("");
        }
        if (p.content_type) {
          std::string error;
          if (!parse_media_type(*p.content_type, error))
            co_return SendError{"invalid_request", "Invalid content type '" + *p.content_type + "': " + error};
          part.content_type = *p.content_type;
        }
        b.parts.push_back(std::move(part));
      }
      break;
    case WireBody::Kind::File: {
      // No content_type is set for a file or for plain text, so prepare_transfer sends that header
      // only when the request itself names one.
      b.kind = BuiltBody::Kind::Bytes;
      auto data = co_await read_file_async(body.path);
      if (auto* e = std::get_if<SendError>(&data)) co_return *e;
      b.bytes = std::move(std::get<std::string>(data));
      break;
    }
  }
  co_return b;
}

}  // namespace velkin
