#include "http/wire.hpp"

#include <cmath>
#include <ctime>

#include "base/json_text.hpp"

namespace velkin {

namespace {

// A reading error carries the reader's text; from_json turns it into
// invalid_params.
struct ReadError {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw ReadError{std::move(text)}; }

std::string read_string(const json& v) {
  if (!v.is_string()) fail(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

bool read_bool(const json& v) {
  if (!v.is_boolean()) fail(invalid_type_text(v, "a boolean"));
  return v.get<bool>();
}

uint64_t read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    fail("invalid value: integer `" + std::to_string(n) + "`, expected u64");
  }
  fail(invalid_type_text(v, "u64"));
}

StringPairs read_pairs(const json& v) {
  std::string error;
  auto pairs = try_read_string_pairs(v, error);
  if (!pairs) fail(error);
  return std::move(*pairs);
}

const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

const json& required(const json& obj, const char* name) {
  const json* m = member(obj, name);
  if (!m) fail(std::string("missing field `") + name + "`");
  return *m;
}

// A record written as an array: its values are read in order, so a wrong
// value is reported before a missing one; a missing value is named by its
// position, and values past the last field once every field has been read.
class ArrayFields {
 public:
  ArrayFields(const json& array, const char* record, size_t fields) : array_(array), record_(record), fields_(fields) {}
  const json& at(size_t index) const {
    if (index >= array_.size())
      fail("invalid length " + std::to_string(index) + ", expected struct " + record_ + " with " + std::to_string(fields_) +
           " elements");
    return array_[index];
  }
  void finish() const {
    if (array_.size() > fields_)
      fail("invalid length " + std::to_string(array_.size()) + ", expected fewer elements in array");
  }

 private:
  const json& array_;
  std::string record_;
  size_t fields_;
};

WirePart read_part(const json& v) {
  WirePart p;
  if (v.is_object()) {
    const json* name = member(v, "name");
    if (name) p.name = read_string(*name);
    if (const json* m = member(v, "text")) p.text = read_opt_string(*m);
    if (const json* m = member(v, "filePath")) p.file_path = read_opt_string(*m);
    if (const json* m = member(v, "contentType")) p.content_type = read_opt_string(*m);
    if (!name) fail("missing field `name`");
    return p;
  }
  if (v.is_array()) {
    ArrayFields a(v, "WirePart", 4);
    p.name = read_string(a.at(0));
    p.text = read_opt_string(a.at(1));
    p.file_path = read_opt_string(a.at(2));
    p.content_type = read_opt_string(a.at(3));
    a.finish();
    return p;
  }
  fail(invalid_type_text(v, "struct WirePart"));
}

WireBody read_body(const json& v) {
  if (!v.is_object()) fail(invalid_type_text(v, "internally tagged enum WireBody"));
  const json& tag = required(v, "kind");
  if (!tag.is_string()) fail(invalid_type_text(tag, "variant identifier"));
  const std::string kind = tag.get<std::string>();
  WireBody b;
  if (kind == "none") {
    b.kind = WireBody::Kind::None;
  } else if (kind == "text") {
    b.kind = WireBody::Kind::Text;
    b.text = read_string(required(v, "text"));
  } else if (kind == "form") {
    b.kind = WireBody::Kind::Form;
    b.fields = read_pairs(required(v, "fields"));
  } else if (kind == "multipart") {
    b.kind = WireBody::Kind::Multipart;
    const json& parts = required(v, "parts");
    if (!parts.is_array()) fail(invalid_type_text(parts, "a sequence"));
    for (const json& p : parts) b.parts.push_back(read_part(p));
  } else if (kind == "file") {
    b.kind = WireBody::Kind::File;
    b.path = read_string(required(v, "path"));
  } else {
    fail("unknown variant `" + kind + "`, expected one of `none`, `text`, `form`, `multipart`, `file`");
  }
  return b;
}

WireRequest read_request(const json& v) {
  WireRequest r;
  if (v.is_object()) {
    // Every value given is read first; a missing field is reported after.
    std::optional<std::string> missing;
    auto field = [&](const char* name) {
      const json* m = member(v, name);
      if (!m && !missing) missing = name;
      return m;
    };
    if (const json* m = field("id")) r.id = read_string(*m);
    if (const json* m = field("projectId")) r.project_id = read_string(*m);
    if (const json* m = field("method")) r.method = read_string(*m);
    if (const json* m = field("url")) r.url = read_string(*m);
    if (const json* m = member(v, "headers")) r.headers = read_pairs(*m);
    const json* body = field("body");
    if (body) r.body = read_body(*body);
    if (const json* m = member(v, "timeoutMs")) r.timeout_ms = read_u64(*m);
    if (const json* m = member(v, "followRedirects")) r.follow_redirects = read_bool(*m);
    if (const json* m = member(v, "maxRedirects")) r.max_redirects = read_u64(*m);
    if (const json* m = member(v, "verifyTls")) r.verify_tls = read_bool(*m);
    if (const json* m = member(v, "caCertPath")) r.ca_cert_path = read_opt_string(*m);
    if (const json* m = member(v, "proxyUrl")) r.proxy_url = read_opt_string(*m);
    if (const json* m = member(v, "sendCookies")) r.send_cookies = read_bool(*m);
    if (const json* m = member(v, "storeCookies")) r.store_cookies = read_bool(*m);
    if (missing) fail("missing field `" + *missing + "`");
    return r;
  }
  if (v.is_array()) {
    ArrayFields a(v, "WireRequest", 14);
    r.id = read_string(a.at(0));
    r.project_id = read_string(a.at(1));
    r.method = read_string(a.at(2));
    r.url = read_string(a.at(3));
    r.headers = read_pairs(a.at(4));
    r.body = read_body(a.at(5));
    r.timeout_ms = read_u64(a.at(6));
    r.follow_redirects = read_bool(a.at(7));
    r.max_redirects = read_u64(a.at(8));
    r.verify_tls = read_bool(a.at(9));
    r.ca_cert_path = read_opt_string(a.at(10));
    r.proxy_url = read_opt_string(a.at(11));
    if (v.size() > 12) r.send_cookies = read_bool(v[12]);
    if (v.size() > 13) r.store_cookies = read_bool(v[13]);
    a.finish();
    return r;
  }
  fail(invalid_type_text(v, "struct WireRequest"));
}

}  // namespace

WireRequest WireRequest::from_json(const json& params) {
  try {
    return read_request(params);
  } catch (const ReadError& e) {
    throw app_error_from_json(e.text);
  }
}

double round_tenth(double ms) { return std::round(ms * 10.0) / 10.0; }

json ResponseTiming::to_json() const {
  return json{{"totalMs", round_tenth(total_ms)}, {"ttfbMs", round_tenth(ttfb_ms)}, {"downloadMs", round_tenth(download_ms)}};
}

json WireResponse::to_json() const {
  json o;
  o["id"] = id;
  o["status"] = status;
  o["statusText"] = status_text(status);
  o["httpVersion"] = http_version;
  o["headers"] = string_pairs_to_json(headers);
  o["cookies"] = cookies_to_json(cookies);
  if (body_text) o["bodyText"] = *body_text;
  if (body_base64) o["bodyBase64"] = *body_base64;
  o["bodySize"] = body_size;
  o["truncated"] = truncated;
  o["contentType"] = content_type ? json(*content_type) : json(nullptr);
  o["url"] = url;
  o["redirects"] = redirects;
  o["timing"] = timing.to_json();
  o["remoteAddr"] = remote_addr ? json(*remote_addr) : json(nullptr);
  return o;
}

const char* status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace velkin
