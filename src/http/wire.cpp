/*
 * Turns the JSON params of a send into a WireRequest, and a response or failure back into JSON.
 * Reading goes inward: from_json lists the fields for read_record, which applies a reader to each
 * value, and read_body with read_part handle the nested body. Problems inside a body come back as
 * a failed ReadResult, and from_json passes the final result to into_params_error. Writing has two
 * routes, a json tree and text built by hand. Both must produce the same bytes, so a member added
 * to one has to be added to the other, at its sorted place.
 */
#include "http/wire.hpp"

#include <cmath>
#include <ctime>

#include "base/json_text.hpp"
#include "dispatch/record_reader.hpp"

namespace velkin {

namespace {

constexpr Presence kRequired = Presence::Required;
constexpr Presence kOptional = Presence::Optional;
constexpr Presence kDefaulted = Presence::Defaulted;

// Only the name is demanded. A part with both a text and a file path, or with neither, is accepted
// here, so the code that uses the part has to settle which one counts.
ReadResult<WirePart> read_part(const json& v) {
  WirePart p;
  auto r = read_record(v, "WirePart",
                       {record_field("name", kRequired, p.name, read_string_value),
                        record_field("text", kOptional, p.text, read_nullable_string),
                        record_field("filePath", kOptional, p.file_path, read_nullable_string),
                        record_field("contentType", kOptional, p.content_type, read_nullable_string)});
  if (!r) return Failed{std::move(r).error()};
  return p;
}

// The member a body variant needs; "missing field `{name}`" without it.
ReadResult<const json*> variant_member(const json& v, const char* name) {
  auto it = v.find(name);
  if (it == v.end()) return Failed{std::string("missing field `") + name + "`"};
  // Points into `v` itself, so the result is good only while that document lives unchanged.
  return &*it;
}

// Reads the variant member `name` of a body into `target`.
template <class T, class Reader>
ReadStatus read_variant_member(const json& v, const char* name, T& target, Reader reader) {
  auto member = variant_member(v, name);
  if (!member) return Failed{std::move(member).error()};
  // The member is known to exist by now; going through record_field runs the reader and stores its
  // value in `target`, just as for the fields of a record.
  return record_field(name, kRequired, target, reader).read(**member);
}

// Reads the tag first and then just the member belonging to that variant. Other members are
// neither read nor rejected: {"kind":"text","text":"a","path":7} gives a Text body whose `path`
// stays empty.
ReadResult<WireBody> read_body(const json& v) {
  if (!v.is_object()) return Failed{invalid_type_text(v, "internally tagged enum WireBody")};
  auto tag = variant_member(v, "kind");
  if (!tag) return Failed{std::move(tag).error()};
  // Checked before the conversion below, which would throw on a non-string instead of returning a
  // Failed.
  if (!(*tag)->is_string()) return Failed{invalid_type_text(**tag, "variant identifier")};
  const std::string kind = (*tag)->get<std::string>();
  WireBody b;
  // Starts as success because "none" has no member to read and must still pass the check after the
  // chain.
  ReadStatus read = Ok{};
  if (kind == "none") {
    b.kind = WireBody::Kind::None;
  } else if (kind == "text") {
    b.kind = WireBody::Kind::Text;
    read = read_variant_member(v, "text", b.text, read_string_value);
  } else if (kind == "form") {
    b.kind = WireBody::Kind::Form;
    read = read_variant_member(v, "fields", b.fields, try_read_string_pairs);
  } else if (kind == "multipart") {
    b.kind = WireBody::Kind::Multipart;
    read = read_variant_member(v, "parts", b.parts, [](const json& x) { return read_list<WirePart>(x, read_part); });
  } else if (kind == "file") {
    b.kind = WireBody::Kind::File;
    read = read_variant_member(v, "path", b.path, read_string_value);
  } else {
    // The list of names is written out by hand, so a new branch above needs its name added here
    // too.
    return Failed{"unknown variant `" + kind + "`, expected one of `none`, `text`, `form`, `multipart`, `file`"};
  }
  if (!read) return Failed{std::move(read).error()};
  return b;
}

}  // namespace

WireRequest WireRequest::from_json(const json& params) {
  // Starts from the initializers in the struct, such as 30000 ms and 10 redirects, and the field
  // readers fill this same object in place.
  WireRequest r;
  // The order of the entries matters to callers that send an array: `id` is element 0, `body`
  // element 5 and `timeoutMs` element 6. Inserting a field in the middle would shift all later
  // ones, so new fields belong at the end.
  into_params_error(read_record(params, "WireRequest",
                                {record_field("id", kRequired, r.id, read_string_value),
                                 record_field("projectId", kRequired, r.project_id, read_string_value),
                                 record_field("method", kRequired, r.method, read_string_value),
                                 record_field("url", kRequired, r.url, read_string_value),
                                 record_field("headers", kOptional, r.headers, try_read_string_pairs),
                                 record_field("body", kRequired, r.body, read_body),
                                 record_field("timeoutMs", kOptional, r.timeout_ms, read_u64_value),
                                 record_field("followRedirects", kOptional, r.follow_redirects, read_bool_value),
                                 record_field("maxRedirects", kOptional, r.max_redirects, read_u64_value),
                                 record_field("verifyTls", kOptional, r.verify_tls, read_bool_value),
                                 record_field("caCertPath", kOptional, r.ca_cert_path, read_nullable_string),
                                 record_field("proxyUrl", kOptional, r.proxy_url, read_nullable_string),
                                 record_field("sendCookies", kDefaulted, r.send_cookies, read_bool_value),
                                 record_field("storeCookies", kDefaulted, r.store_cookies, read_bool_value)}));
  return r;
}

// Scales to tenths, rounds to a whole number and scales back: 12.34 becomes 123.4, then 123, then
// 12.3, while 0.25 becomes 2.5, then 3, then 0.3.
double round_tenth(double ms) { return std::round(ms * 10.0) / 10.0; }

// The fields keep full precision and are rounded only on the way out, each on its own. The printed
// numbers therefore need not add up: 1.04 and 1.04 print as 1.0 each, but a total of 2.08 prints
// as 2.1.
json ResponseTiming::to_json() const {
  return json{
      {"totalMs", round_tenth(total_ms)}, {"ttfbMs", round_tenth(ttfb_ms)}, {"downloadMs", round_tenth(download_ms)}};
}

json WireResponse::to_json() const {
  json o;
  o["id"] = id;
  o["status"] = status;
  // Derived from the code at writing time rather than stored, so the two cannot disagree.
  o["statusText"] = status_text(status);
  o["httpVersion"] = http_version;
  o["headers"] = string_pairs_to_json(headers);
  o["cookies"] = cookies_to_json(cookies);
  // An unset body member is left out altogether, unlike contentType and remoteAddr below, which
  // are written as null. Readers have to tell the two cases apart, and to_json_text follows the
  // same split.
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

namespace {

// Goes through dump_json so that a double gets the same digits as in the tree; std::to_string
// would write 12.3 as 12.300000.
void append_number(std::string& out, double value) { out += dump_json(json(value)); }

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value)
    append_json_string(out, *value);
  else
    out += "null";
}

}  // namespace

// Members in ascending byte order, as the tree would write them.
std::string WireResponse::to_json_text() const {
  std::string out;
  // An estimate to avoid repeated growth, not a limit: characters that need escaping can push the
  // text past it, and the string then grows as usual. The 8 per header is the punctuation around
  // the two texts in ["k","v"], including the trailing comma.
  size_t size = 512 + url.size() + (body_text ? body_text->size() : 0) + (body_base64 ? body_base64->size() : 0);
  for (const auto& [k, v] : headers) size += k.size() + v.size() + 8;
  out.reserve(size);
  out += '{';
  // This optional member sorts first, so it writes its comma after itself. bodySize follows
  // unconditionally without a leading comma, which lets every later member begin with one whether
  // or not a body is present.
  if (body_base64) {
    out += "\"bodyBase64\":";
    append_json_string(out, *body_base64);
    out += ',';
  }
  out += "\"bodySize\":";
  out += std::to_string(body_size);
  if (body_text) {
    out += ",\"bodyText\":";
    append_json_string(out, *body_text);
  }
  out += ",\"contentType\":";
  append_optional_string(out, content_type);
  out += ",\"cookies\":";
  // The empty list skips building a tree; otherwise cookies_to_json is reused, so the shape of a
  // cookie is the same on both routes.
  out += cookies.empty() ? std::string("[]") : dump_json(cookies_to_json(cookies));
  out += ",\"headers\":[";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_json_string(out, headers[i].first);
    out += ',';
    append_json_string(out, headers[i].second);
    out += ']';
  }
  out += "],\"httpVersion\":";
  append_json_string(out, http_version);
  out += ",\"id\":";
  append_json_string(out, id);
  out += ",\"redirects\":[";
  for (size_t i = 0; i < redirects.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, redirects[i]);
  }
  out += "],\"remoteAddr\":";
  append_optional_string(out, remote_addr);
  out += ",\"status\":";
  out += std::to_string(status);
  out += ",\"statusText\":";
  append_json_string(out, status_text(status));
  // Sorted order holds inside the nested object as well, so totalMs comes before ttfbMs here
  // although to_json lists them the other way round.
  out += ",\"timing\":{\"downloadMs\":";
  append_number(out, round_tenth(timing.download_ms));
  out += ",\"totalMs\":";
  append_number(out, round_tenth(timing.total_ms));
  out += ",\"ttfbMs\":";
  append_number(out, round_tenth(timing.ttfb_ms));
  out += "},\"truncated\":";
  out += truncated ? "true" : "false";
  out += ",\"url\":";
  append_json_string(out, url);
  out += '}';
  return out;
}

// "kind" sorts before "message", so this fixed order matches the tree's.
std::string SendError::to_json_text() const {
  std::string out = "{\"kind\":";
  append_json_string(out, kind);
  out += ",\"message\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

// Depends on the number alone, not on any phrase a server sent. The result is a string literal and
// never null, so callers can append it unchecked; a status of 0, the default in WireResponse,
// gives "".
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
