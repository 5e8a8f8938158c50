/*
 * Turns a received body into something that can be shown, and maps transport failures to the error
 * a caller gets. render_body drives the first half: is_textual_body chooses between base64_encode
 * and decoding to UTF-8, and charset_of supplies the encoding for the latter. classify_send_error
 * and the two header predicates stand apart from it and serve the failure and redirect paths of a
 * send.
 */
#include "http/render.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "http/charset.hpp"

namespace velkin {

namespace {

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

bool is_textual_body(std::string_view body, const std::optional<std::string>& content_type) {
  // Without a content type the bytes decide: a single NUL makes the body binary, and an empty body
  // counts as text.
  if (!content_type) return body.find('\0') == std::string_view::npos;
  const std::string ct = ascii_lower(*content_type);
  if (ct.rfind("text/", 0) == 0) return true;
  // These are substring matches, so suffixed types count too: application/problem+json contains
  // json, and image/svg+xml contains xml.
  for (const char* word : {"json", "xml", "javascript", "yaml", "html", "graphql", "x-www-form-urlencoded"})
    if (contains(ct, word)) return true;
  return false;
}

std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return "utf-8";
  std::string_view rest = *content_type;
  for (;;) {
    size_t semi = rest.find(';');
    std::string_view piece = trim_c_space(rest.substr(0, semi));
    if (piece.size() >= 8 && ascii_lower(piece.substr(0, 8)) == "charset=") {
      std::string_view label = piece.substr(8);
      while (!label.empty() && label.front() == '"') label.remove_prefix(1);
      while (!label.empty() && label.back() == '"') label.remove_suffix(1);
      std::string enc = encoding_for_label(label);
      return enc.empty() ? "utf-8" : enc;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return "utf-8";
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: encode in large whole-triplet slices.
  size_t in = 0, at = 0;
  // A multiple of 3 keeps padding out of the slices before the last. A full slice of 50331648
  // bytes gives 67108864 characters, which fits an int.
  const size_t slice = 3 * (1 << 24);
  while (in < bytes.size()) {
    size_t n = std::min(slice, bytes.size() - in);
    // EVP_EncodeBlock also writes a NUL that its result does not count; the next slice overwrites
    // it, and the last one lands on the string's own terminator.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(n));
    at += static_cast<size_t>(written);
    in += n;
  }
  out.resize(at);
  return out;
}

Rendering render_body(std::string_view body, const std::optional<std::string>& content_type, bool full) {
  Rendering r;
  r.textual = is_textual_body(body, content_type);
  if (!r.textual) {
    // A body of exactly kBase64Limit bytes takes the first branch yet is not truncated, as n
    // equals its size; one byte more is cut and flagged.
    size_t n = (!full && body.size() >= kBase64Limit) ? kBase64Limit : body.size();
    r.text = base64_encode(body.substr(0, n));
    r.truncated = n < body.size();
    return r;
  }
  std::string encoding = charset_of(content_type);
  size_t n = (full || body.size() <= kTextWholeLimit) ? body.size() : kTextPreview;
  std::string_view part = body.substr(0, n);
  // A byte order mark outranks the declared charset and is removed so that it does not show up in
  // the text.
  if (part.size() >= 3 && part.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = "utf-8";
    part.remove_prefix(3);
  } else if (part.size() >= 2 && part.substr(0, 2) == "\xFF\xFE") {
    encoding = "utf-16le";
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part.substr(0, 2) == "\xFE\xFF") {
    encoding = "utf-16be";
    part.remove_prefix(2);
  }
  r.text = decode_to_utf8(part, encoding);
  r.truncated = n < body.size();
  return r;
}

SendError classify_send_error(const ClientFailure& f) {
  std::string details = f.text;
  for (const auto& c : f.causes) details += ": " + c;
  const std::string lower = ascii_lower(details);
  const char* kind;
  const char* friendly;
  // The first match wins, so the order matters: a time-out during connection setup is reported as
  // timeout, and a failure whose text mentions a certificate as tls even when connect is set.
  if (f.timeout) {
    kind = "timeout", friendly = "Request timed out";
  } else if (f.category == ClientFailure::Category::Build) {
    kind = "invalid_request", friendly = "Invalid request";
  } else if (f.category == ClientFailure::Category::Redirect) {
    kind = "redirect", friendly = "Redirect failed";
  } else if (contains(lower, "certificate") || contains(lower, "tls") || contains(lower, "ssl")) {
    kind = "tls", friendly = "TLS handshake failed";
  } else if (f.connect_setup && (contains(lower, "dns") || contains(lower, "lookup") ||
                                 contains(lower, "no such host") || contains(lower, "name or service"))) {
    kind = "dns", friendly = "Host name could not be resolved";
  } else if (f.connect) {
    kind = "connect", friendly = "Could not connect to the server";
  } else if (f.category == ClientFailure::Category::Body) {
    kind = "body", friendly = "Failed while reading the response body";
  } else {
    kind = "other", friendly = "Request failed";
  }
  return SendError{kind, std::string(friendly) + ": " + details};
}

bool is_sensitive_header(std::string_view name) {
  // Names such as X-Auth-Token or X-Api-Key match by substring, in any letter case. SendTask::send
  // drops these headers when it follows a redirect to another origin.
  const std::string n = ascii_lower(name);
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie") return true;
  for (const char* word : {"api-key", "apikey", "token", "secret", "signature"})
    if (contains(n, word)) return true;
  return false;
}

bool keeps_header_after_method_change(std::string_view name) {
  // These two describe a body, which is gone once a redirect turns the request into a GET.
  const std::string n = ascii_lower(name);
  return n != "content-length" && n != "content-type";
}

}  // namespace velkin
