// The send path's pure parts: the request reader, body rendering and
// charsets, error kinds, redirect header rules, content decoding, the body
// cache and the in-flight map.
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/json_text.hpp"
#include "http/charset.hpp"
#include "http/http_state.hpp"
#include "http/render.hpp"
#include "http/send.hpp"
#include "http/wire.hpp"

using namespace velkin;

namespace {

// Five members are enough for the reader to accept a request; whatever else a request holds falls
// back to a default. Tests take a fresh copy and change a single member, so a failure points at
// that member. The client cache test starts from the same request.
json minimal() {
  return json{
      {"id", "i"}, {"projectId", "p"}, {"method", "GET"}, {"url", "http://127.0.0.1/"}, {"body", {{"kind", "none"}}}};
}

// Runs the reader and hands back the message of the AppError it throws. Accepted input gives
// `<accepted>`, which matches no expected message, so a request that should have been refused
// shows up as a plain mismatch. An exception of another type is not caught and fails the test.
std::string reader_error(const json& params) {
  try {
    WireRequest::from_json(params);
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "invalid_params");
    return e.message;
  }
  return "<accepted>";
}

TEST(WireRequestReader, DefaultsAndArrayForm) {
  WireRequest r = WireRequest::from_json(minimal());
  EXPECT_EQ(r.timeout_ms, 30000u);
  EXPECT_TRUE(r.follow_redirects);
  EXPECT_EQ(r.max_redirects, 10u);
  EXPECT_TRUE(r.verify_tls);
  EXPECT_FALSE(r.ca_cert_path);
  EXPECT_FALSE(r.proxy_url);
  EXPECT_TRUE(r.send_cookies);
  EXPECT_TRUE(r.store_cookies);
  EXPECT_TRUE(r.headers.empty());
  // The key joins the TLS check flag, the CA path and the proxy URL with `|`. Absent values leave
  // their slot empty, hence `true||` here; the array form below fills all three.
  EXPECT_EQ(ClientCache::key_for(r), "true||");

  // In array form the position names the field: id, project, method, URL, headers, body, timeout,
  // follow redirects, redirect limit, verify TLS, CA path, proxy, send cookies. These are 13 of 14
  // elements; the last, store cookies, is left out and takes its default of true.
  json arr = json::array({"i",
                          "p",
                          "POST",
                          "http://x/",
                          json::array({json::array({"A", "1"})}),
                          {{"kind", "text"}, {"text", "t"}},
                          0,
                          false,
                          3,
                          false,
                          "/ca.pem",
                          "socks5://h:1",
                          false});
  r = WireRequest::from_json(arr);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.body.kind, WireBody::Kind::Text);
  // An explicit 0 is kept as 0; the default of 30000 stands in only for a missing timeout.
  EXPECT_EQ(r.timeout_ms, 0u);
  EXPECT_FALSE(r.send_cookies);
  EXPECT_TRUE(r.store_cookies);
  EXPECT_EQ(ClientCache::key_for(r), "false|/ca.pem|socks5://h:1");

  json part = minimal();
  // `kind` is written after the parts here, so choosing the body variant must not depend on the
  // tag being listed first. The part carries both a text and a file path, and the path must
  // survive.
  part["body"] = {{"parts", json::array({{{"name", "f"}, {"text", "x"}, {"filePath", "/a"}}})}, {"kind", "multipart"}};
  r = WireRequest::from_json(part);
  ASSERT_EQ(r.body.parts.size(), 1u);
  EXPECT_EQ(r.body.parts[0].file_path, "/a");
}

TEST(WireRequestReader, Messages) {
  // Each call builds its own minimal request, so no case sees another's change. An existing member
  // is replaced and an unknown one is added.
  auto with = [](const char* key, json value) {
    json p = minimal();
    p[key] = std::move(value);
    return p;
  };
  auto without = [](const char* key) {
    json p = minimal();
    p.erase(key);
    return p;
  };
  // Messages are compared whole, so backticks, quotes and number formats are part of the contract.
  // Array input is read left to right: `["i", 5]` fails on the type of its second element before
  // its length matters, while `["i", "p", "GET"]` has valid elements and fails for being too
  // short. Fifteen elements fail as too many. A null passes as the second element of a part, and
  // the error then is the part's length.
  struct Case {
    json params;
    std::string message;
  } cases[] = {
      {without("body"), "missing field `body`"},
      {without("id"), "missing field `id`"},
      {[&] {
         // Body and URL are both missing and the timeout has the wrong type. The type error is
         // reported, because absent members are only looked for once the present ones have been
         // read.
         json p = without("body");
         p.erase("url");
         p["timeoutMs"] = "x";
         return p;
       }(),
       "invalid type: string \"x\", expected u64"},
      {[&] {
         // With two members missing, the one that comes first in field order is named: the URL is
         // fourth, the body sixth.
         json p = without("body");
         p.erase("url");
         return p;
       }(),
       "missing field `url`"},
      {with("body", {{"kind", "multipart"}, {"parts", json::array({{{"text", 2}}})}}),
       "invalid type: integer `2`, expected a string"},
      {with("body", {{"kind", "Text"}, {"text", "x"}}),
       "unknown variant `Text`, expected one of `none`, `text`, `form`, `multipart`, `file`"},
      {with("body", {{"text", "x"}}), "missing field `kind`"},
      {with("body", {{"kind", "text"}}), "missing field `text`"},
      {with("body", {{"kind", "form"}}), "missing field `fields`"},
      {with("body", {{"kind", "multipart"}, {"parts", json::array({json::object()})}}), "missing field `name`"},
      {with("body", "none"), "invalid type: string \"none\", expected internally tagged enum WireBody"},
      {with("timeoutMs", -1), "invalid value: integer `-1`, expected u64"},
      {with("timeoutMs", "5"), "invalid type: string \"5\", expected u64"},
      {with("maxRedirects", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {with("verifyTls", 1), "invalid type: integer `1`, expected a boolean"},
      {with("caCertPath", 3), "invalid type: integer `3`, expected a string"},
      {with("url", nullptr), "invalid type: null, expected a string"},
      {with("headers", json::array({json::array({"a"})})), "invalid length 1, expected a tuple of size 2"},
      {with("headers", json::object()), "invalid type: map, expected a sequence"},
      {json::array({"i", "p", "GET"}), "invalid length 3, expected struct WireRequest with 14 elements"},
      {json::array({"i", 5}), "invalid type: integer `5`, expected a string"},
      {json::array({"i",
                    "p",
                    "GET",
                    "http://x/",
                    json::array(),
                    {{"kind", "none"}},
                    0,
                    true,
                    1,
                    true,
                    nullptr,
                    nullptr,
                    true,
                    true,
                    "extra"}),
       "invalid length 15, expected fewer elements in array"},
      {with("body", {{"kind", "multipart"}, {"parts", json::array({json::array({"n", 1})})}}),
       "invalid type: integer `1`, expected a string"},
      {with("body", {{"kind", "multipart"}, {"parts", json::array({json::array({"n", nullptr})})}}),
       "invalid length 2, expected struct WirePart with 4 elements"},
      {json(5), "invalid type: integer `5`, expected struct WireRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.params), c.message) << c.params.dump();
}

TEST(WireResponseJson, KeysTimingAndStatusTexts) {
  WireResponse r;
  r.id = "i";
  r.status = 203;
  r.http_version = "HTTP/2";
  r.body_text = "x";
  // The values are total, time to first byte and download, in that order. JSON gets one decimal,
  // with halves rounded away from zero: 12.345 becomes 12.3, 0.05 becomes 0.1 and -0.05 becomes
  // -0.1.
  r.timing = {12.345, 0.05, -0.05};
  json j = r.to_json();
  EXPECT_EQ(j["statusText"], "Non Authoritative Information");
  // An absent Base64 body drops its key altogether. `contains` is used since indexing a missing
  // key of a non-const object would insert it.
  EXPECT_FALSE(j.contains("bodyBase64"));
  EXPECT_EQ(j["contentType"], nullptr);
  EXPECT_EQ(j["remoteAddr"], nullptr);
  EXPECT_DOUBLE_EQ(j["timing"]["totalMs"].get<double>(), 12.3);
  EXPECT_DOUBLE_EQ(j["timing"]["ttfbMs"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(j["timing"]["downloadMs"].get<double>(), -0.1);
  EXPECT_STREQ(status_text(418), "I'm a teapot");
  // Codes without a standard text give an empty string and not a null pointer; EXPECT_STREQ tells
  // the two apart.
  EXPECT_STREQ(status_text(299), "");
  EXPECT_STREQ(status_text(306), "");
}

// Answers are written as text without a tree: byte for byte what the tree
// would give, for strings that need escapes, invalid UTF-8 and every
// optional member present or absent.
TEST(WireResponseJson, TextMatchesTheTree) {
  // The strings cover the branches of an escaper: nothing to do, quotes and backslashes, control
  // characters, an embedded NUL, and characters of two, three and four bytes. The invalid ones
  // hold a lone 0xFF, an overlong form, an encoded surrogate and a sequence cut off at the end of
  // the string. The NUL string needs its length of 8 spelled out, or it would end at the NUL.
  const std::string awkward[] = {"",
                                 "plain",
                                 "quote \" backslash \\ slash /",
                                 "\b\f\n\r\t\x01\x1f\x7f end",
                                 std::string("nul \0 in", 8),
                                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                 "bad \xFF \xC0\xAF \xED\xA0\x80 \xE2\x82",
                                 "\xE2\x82"};
  std::vector<WireResponse> cases;
  for (const auto& s : awkward) {
    WireResponse r;
    r.id = s;
    r.status = 200;
    r.http_version = "HTTP/1.1";
    // The string serves once as a header value and once as a header name, so both positions must
    // be escaped alike.
    r.headers = {{"content-type", s}, {s, "v"}};
    r.body_text = s;
    r.content_type = s;
    r.url = "http://127.0.0.1/" + s;
    r.redirects = {s, "http://x/"};
    r.remote_addr = s;
    r.timing = {12.345, 0.05, 1234567.89};
    cases.push_back(r);
  }
  WireResponse bare;  // optional members absent, unknown status, whole-number timings
  bare.status = 599;
  bare.timing = {3, 0, 1e15};
  cases.push_back(bare);
  WireResponse binary;
  binary.status = 206;
  binary.body_base64 = "AAEC";
  binary.body_size = 3;
  binary.truncated = true;
  // The first cookie sets all its optional members and the second none, and the second's value
  // holds a quote that needs escaping.
  binary.cookies = {
      CookieRecord{"a", "1", std::string("example.test"), std::string("/"), std::string("2030"), true, false},
      CookieRecord{"b", "x\"y", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  cases.push_back(binary);
  // The tree is the reference here. A member added to `to_json` must be added to `to_json_text` at
  // the same place and in the same format, or this comparison fails.
  for (const auto& r : cases) EXPECT_EQ(r.to_json_text(), dump_json(r.to_json()));

  for (const auto& s : awkward) {
    SendError e{"timeout", s};
    EXPECT_EQ(e.to_json_text(), dump_json(e.to_json()));
  }
}

TEST(RenderBody, TextualOrBase64) {
  // A declared type outranks the content: `plain` sent as `application/octet-stream` is binary
  // although it is printable. The match ignores case and also sees parameters, so `name=data.json`
  // turns the same type textual. Without a type the content decides, and a NUL byte makes it
  // binary; that body's length is explicit to keep the NUL.
  struct Case {
    std::optional<std::string> ct;
    std::string body;
    bool textual;
  } cases[] = {
      {"application/problem+json", "{}", true},
      {"image/svg+xml", "<svg/>", true},
      {"application/x-ndjson", "{}", true},
      {"TEXT/CSV", "a", true},
      {"application/octet-stream", "plain", false},
      {"application/octet-stream; name=data.json", "x", true},
      {"image/png", "x", false},
      {std::nullopt, "letters", true},
      {std::nullopt, std::string("zero\0", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_textual_body(c.body, c.ct), c.textual) << c.ct.value_or("<none>");
}

TEST(RenderBody, CharsetsAndByteOrderMarks) {
  // A byte order mark beats the declared charset and is removed: EF BB BF under `utf-16` still
  // reads as UTF-8, and FE FF under `latin1` reads as big-endian UTF-16. Plain `utf-16` means
  // little-endian, and an unknown label falls back to UTF-8. ISO-8859-1 is read as windows-1252,
  // so 0x80 becomes the euro sign. Some literals are split because a following `b` or `0` would be
  // taken into the hex escape.
  struct Case {
    std::string ct;
    std::string body;
    std::string text;
  } cases[] = {
      {"text/html; charset=ISO-8859-1", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
      {"text/plain; charset=\"utf-16\"", std::string("h\0i\0", 4), "hi"},
      {"text/plain; charset=UTF-16BE", std::string("\0h\0i", 4), "hi"},
      {"text/plain;Charset=windows-1251", "\xCF", "\xD0\x9F"},
      {"text/plain; charset= latin1 ", "\xE9", "\xC3\xA9"},
      {"text/plain; charset=no-such-thing", "\xC3\xA9", "\xC3\xA9"},
      {"text/plain; charset=utf-16", "\xEF\xBB\xBFhi", "hi"},
      {"text/plain", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"text/plain; charset=latin1", std::string("\xFE\xFF\0h", 4), "h"},
      {"text/plain",
       "a\xFF"
       "b\xE2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"text/plain; charset=koi8-u", "\xAE", "\xD1\x9E"},
      {"text/plain; charset=windows-874", "\xDB", "\xEF\xBF\xBD"},
      {"text/plain; charset=gbk", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"text/plain; charset=gb2312", "\xA3\xA0\xA6\xD9", "\xE3\x80\x80\xEF\xB8\x90"},
      {"text/plain; charset=euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"text/plain; charset=big5", "\xA4\x40", "\xE4\xB8\x80"},
      {"text/plain; charset=big5", "\x88\x62\x81\x40\xA4", "\xC3\x8A\xCC\x84\xEF\xBF\xBD@\xEF\xBF\xBD"},
      {"text/plain; charset=euc-kr", "\xB0\x30\xFF",
       "\xEF\xBF\xBD"
       "0\xEF\xBF\xBD"},
      {"text/plain; charset=sjis", "\x80\xB1\x82\xA0\xA0", "\xC2\x80\xEF\xBD\xB1\xE3\x81\x82\xEF\xBF\xBD"},
      {"text/plain; charset=euc-jp", "\xA4\xA2", "\xE3\x81\x82"},
      {"text/plain; charset=iso-2022-kr", "abc", "\xEF\xBF\xBD"},
      {"text/plain; charset=x-user-defined", "\x80", "\xEF\x9E\x80"},
  };
  // Malformed input turns into U+FFFD and never makes the body non-textual. An ASCII byte after a
  // bad lead byte is kept: in EUC-KR, B0 30 FF gives a replacement, `0`, and another replacement.
  // Under `iso-2022-kr` the entire body collapses into a single replacement character.
  for (const auto& c : cases) {
    Rendering r = render_body(c.body, c.ct, false);
    EXPECT_TRUE(r.textual);
    EXPECT_EQ(r.text, c.text) << c.ct;
    EXPECT_FALSE(r.truncated);
  }
  // Labels are trimmed and compared without regard to case. An empty result means the label is
  // unknown.
  EXPECT_EQ(encoding_for_label("  Latin1\t"), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf8"), "utf-8");
  EXPECT_EQ(encoding_for_label("x"), "");
}

TEST(RenderBody, SizeLimits) {
  // The limit is inclusive. One byte more does not cut the text to the limit but drops it to the
  // preview size, tested by the next call.
  std::string text(kTextWholeLimit, 'a');
  Rendering r = render_body(text, std::string("text/plain"), false);
  EXPECT_EQ(r.text.size(), kTextWholeLimit);
  EXPECT_FALSE(r.truncated);
  text += "a";
  r = render_body(text, std::string("text/plain"), false);
  EXPECT_EQ(r.text.size(), kTextPreview);
  EXPECT_TRUE(r.truncated);
  // Passing true as the last argument lifts the limit, so all 30 MiB come back.
  r = render_body(std::string(30 << 20, 'b'), std::string("text/plain"), true);
  EXPECT_EQ(r.text.size(), size_t(30 << 20));
  EXPECT_FALSE(r.truncated);

  // A character cut by the preview ends in one replacement character.
  std::string cut(kTextPreview - 1, 'a');
  // The euro sign takes three bytes and starts at the preview's last byte, so only E2 falls inside
  // the cut.
  cut += "\xE2\x82\xAC";
  // Padding pushes the body over the whole-text limit; without it nothing would be cut.
  cut += std::string(kTextWholeLimit, 'a');
  r = render_body(cut, std::nullopt, false);
  EXPECT_EQ(r.text.substr(r.text.size() - 4), "a\xEF\xBF\xBD");

  std::string bin(kBase64Limit, '\0');
  r = render_body(bin, std::string("image/png"), false);
  EXPECT_FALSE(r.textual);
  // Integer division counts the full groups of three bytes, four characters each, and the extra
  // four are the padded last group. With 10 bytes that is 10 / 3 * 4 + 4 = 16. The formula holds
  // only while the limit is not a multiple of three.
  EXPECT_EQ(r.text.size(), kBase64Limit / 3 * 4 + 4);
  EXPECT_FALSE(r.truncated);
  // Unlike text, a binary body over the limit keeps its first `kBase64Limit` bytes, so the encoded
  // length stays the same and only the flag changes.
  bin += "x";
  r = render_body(bin, std::string("image/png"), false);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.text.size(), kBase64Limit / 3 * 4 + 4);
  // These two inputs reach `/` and `+`, which the URL variant of the alphabet replaces, and the
  // second also needs padding.
  EXPECT_EQ(base64_encode("ab?"), "YWI/");
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
}

TEST(ClassifySendError, RulesInOrder) {
  using C = ClientFailure::Category;
  // The cases pin which rule wins. A set timeout flag beats the body category, and the build
  // category beats the two connection flags. With those flags set, TLS wording is looked for
  // before DNS wording, so `dns lookup` followed by `certificate expired` is `tls`. The top
  // message is searched as well as the causes. Without the flags, `dns` in the text means nothing
  // and the kind is `other`. The message is a prefix for the kind, then the top message and the
  // causes joined with `: `.
  struct Case {
    ClientFailure f;
    std::string kind;
    std::string message;
  } cases[] = {
      {{"request failed", {"timed out"}, C::Body, true, false, false},
       "timeout",
       "Request timed out: request failed: timed out"},
      {{"bad", {"invalid header"}, C::Build, false, true, true},
       "invalid_request",
       "Invalid request: bad: invalid header"},
      {{"redir", {}, C::Redirect}, "redirect", "Redirect failed: redir"},
      {{"x", {"dns lookup", "certificate expired"}, C::Other, false, true, true},
       "tls",
       "TLS handshake failed: x: dns lookup: certificate expired"},
      {{"connect to ssl.example failed", {}, C::Other, false, true, true},
       "tls",
       "TLS handshake failed: connect to ssl.example failed"},
      {{"x", {"DNS error"}, C::Other, false, true, true}, "dns", "Host name could not be resolved: x: DNS error"},
      {{"x", {"Name or service not known"}, C::Other, false, true, true},
       "dns",
       "Host name could not be resolved: x: Name or service not known"},
      {{"x", {"could not resolve host"}, C::Other, false, true, true},
       "connect",
       "Could not connect to the server: x: could not resolve host"},
      {{"x", {"dns"}, C::Other, false, false, false}, "other", "Request failed: x: dns"},
      {{"x", {"reset"}, C::Body}, "body", "Failed while reading the response body: x: reset"},
      {{"x", {}, C::Other}, "other", "Request failed: x"},
  };
  for (const auto& c : cases) {
    SendError e = classify_send_error(c.f);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(RedirectHeaderRules, SensitiveAndMethodChange) {
  // Names are compared without regard to case. `Cookie` counts as a whole name only, which is why
  // `Set-Cookie` and `Cookies-Enabled` in the next list are not sensitive.
  for (const char* n : {"Authorization", "proxy-authorization", "COOKIE", "X-Api-Key", "X-Auth-Token",
                        "X-Hub-Signature-256", "Client-Secret", "apikey"})
    EXPECT_TRUE(is_sensitive_header(n)) << n;
  for (const char* n : {"Set-Cookie", "Accept", "X-Request-Id", "Cookies-Enabled"})
    EXPECT_FALSE(is_sensitive_header(n)) << n;
  // When a redirect changes the method, the content type and length go; the other two content
  // headers tried here stay.
  EXPECT_FALSE(keeps_header_after_method_change("CONTENT-TYPE"));
  EXPECT_FALSE(keeps_header_after_method_change("Content-Length"));
  EXPECT_TRUE(keeps_header_after_method_change("Content-Encoding"));
  EXPECT_TRUE(keeps_header_after_method_change("Content-Language"));
}

TEST(RequestPieces, UrlsMethodsHeadersAndMediaTypes) {
  std::string error;
  // Parsing also normalizes: scheme and host become lower case, the default port 80 disappears,
  // the space becomes %20 and é its UTF-8 bytes %C3%A9. The fragment is kept.
  auto u = ParsedUrl::parse("HTTP://Example.com:80/a b?q=é#f", error);
  ASSERT_TRUE(u) << error;
  EXPECT_EQ(u->text(), "http://example.com/a%20b?q=%C3%A9#f");
  auto base = ParsedUrl::parse("http://h/a/b?x", error);
  struct Case {
    std::string ref, resolved;
    bool same_origin;
  } cases[] = {
      {"/c", "http://h/c", true},
      {"c", "http://h/a/c", true},
      {"?y", "http://h/a/b?y", true},
      {"//other/x", "http://other/x", false},
      {"//H/x", "http://h/x", true},
      {"https://h/a", "https://h/a", false},
      {"http://h:80/z", "http://h/z", true},
      {"http://h:8080/z", "http://h:8080/z", false},
  };
  for (const auto& c : cases) {
    auto r = base->resolve(c.ref, error);
    // ASSERT stops the test here because the result is dereferenced next.
    ASSERT_TRUE(r) << c.ref << ": " << error;
    EXPECT_EQ(r->text(), c.resolved) << c.ref;
    EXPECT_EQ(base->same_origin(*r), c.same_origin) << c.ref;
  }
  EXPECT_FALSE(ParsedUrl::parse("no scheme", error));
  EXPECT_FALSE(base->resolve("http://[bad", error));

  EXPECT_TRUE(is_method_token("get"));
  EXPECT_TRUE(is_method_token("M-SEARCH"));
  EXPECT_FALSE(is_method_token("GE T"));
  EXPECT_FALSE(is_method_token(""));

  // A true result means a violation. Values may hold tabs, nothing at all, or bytes above 0x7F. A
  // newline would end the header line early, so it is refused, as are DEL, a space in the name and
  // an empty name.
  EXPECT_FALSE(header_rule_violation({{"X-A", "tab\tok"}, {"X-B", ""}, {"X-C", "caf\xC3\xA9"}}));
  EXPECT_TRUE(header_rule_violation({{"X-A", "a\nb"}}));
  EXPECT_TRUE(header_rule_violation({{"X-A", "a\x7F"}}));
  EXPECT_TRUE(header_rule_violation({{"X A", "a"}}));
  EXPECT_TRUE(header_rule_violation({{"", "a"}}));

  // Inside a quoted value a semicolon and an escaped quote are plain content, and a trailing `; `
  // with no parameter is tolerated. A parameter without a value or an unclosed quote is not.
  for (const char* ok : {"text/plain", "application/json; charset=utf-8", "a/b;x=\"q;u\\\"o\"", "a/b; "})
    EXPECT_TRUE(parse_media_type(ok, error)) << ok;
  for (const char* bad : {"text", "not a type", "a/b; x", "/b", "a/b x", "a/b; x=\"open"})
    EXPECT_FALSE(parse_media_type(bad, error)) << bad;
}

// The window bits pick the container, whatever the function's name suggests: 31 writes gzip, 15 a
// zlib wrapper and -15 raw deflate.
std::string gzip(const std::string& s, int window_bits) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The buffer starts at zlib's worst case plus some room, so a single `deflate` call with
  // Z_FINISH can complete; `total_out` then trims it to the bytes written.
  std::string out(deflateBound(&zs, s.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ContentDecoding, CodingsInOrderAndUnknownOnesLeftAlone) {
  std::string error;
  std::string body = gzip("hello", 31);
  EXPECT_TRUE(decode_content(body, {"gzip"}, error));
  EXPECT_EQ(body, "hello");
  body = gzip(gzip("twice", 15), 31);  // deflate, then gzip
  // Codings are listed in the order they were applied, so decoding runs from the right: gzip comes
  // off first, then deflate. The result replaces the body in place.
  EXPECT_TRUE(decode_content(body, {"deflate, gzip"}, error));
  EXPECT_EQ(body, "twice");
  // `deflate` is accepted both with the zlib wrapper, as above, and as raw data, and the coding
  // name ignores case.
  body = gzip("raw deflate", -15);
  EXPECT_TRUE(decode_content(body, {"Deflate"}, error));
  EXPECT_EQ(body, "raw deflate");
  body = gzip("a", 31) + gzip("b", 31);  // two gzip members
  EXPECT_TRUE(decode_content(body, {"gzip"}, error));
  EXPECT_EQ(body, "ab");
  body = gzip("kept", 31);
  const std::string kept = body;
  // One unknown coding in the list leaves the whole body as it was, gzip layer included, and still
  // counts as success.
  EXPECT_TRUE(decode_content(body, {"gzip", "zstd"}, error));
  EXPECT_EQ(body, kept);
  body = "not compressed";
  EXPECT_FALSE(decode_content(body, {"gzip"}, error));
  // Ten bytes are just the gzip header, so the stream ends before any data and must fail instead
  // of giving an empty body.
  body = gzip("truncated body here", 31).substr(0, 10);
  EXPECT_FALSE(decode_content(body, {"gzip"}, error));
  body = "\x01\x02";
  EXPECT_FALSE(decode_content(body, {"br"}, error));
}

// Decoding stops past the limit: a small body cannot grow without bound.
TEST(ContentDecoding, DecodedSizeIsCapped) {
  const std::string thousand(1000, 'a');
  const std::string br_thousand("\x1b\xe7\x03\xf8\x25\xc2\xa2\xb1\x40\x20\x34", 11);  // 1000 'a', brotli
  const std::pair<std::string, std::string> cases[] = {{"gzip", gzip(thousand, 31)},
                                                       {"deflate", gzip(thousand, 15)},
                                                       {"deflate", gzip(thousand, -15)},
                                                       {"br", br_thousand}};
  for (const auto& [coding, encoded] : cases) {
    std::string error, body = encoded;
    // The cap is inclusive: 1000 decoded bytes pass a limit of 1000 and fail one of 999. The body
    // is reset in between because the first call replaced it with the decoded text.
    EXPECT_TRUE(decode_content(body, {coding}, error, 1000)) << coding << ": " << error;
    EXPECT_EQ(body, thousand) << coding;
    body = encoded;
    EXPECT_FALSE(decode_content(body, {coding}, error, 999)) << coding;
    EXPECT_EQ(error, "decoded body is larger than 999 bytes") << coding;
  }
}

TEST(BodyCache, EvictsOldestByCountAndSize) {
  BodyCache cache;
  // The cache holds 20 bodies, so the 21st store pushes out `b0` alone.
  for (int i = 0; i < 21; ++i) cache.store("b" + std::to_string(i), "x", std::string("text/plain"));
  EXPECT_FALSE(cache.contains("b0"));
  EXPECT_TRUE(cache.contains("b1"));
  EXPECT_TRUE(cache.contains("b20"));
  cache.store("b1", "again", std::nullopt);  // replaces, becomes newest
  EXPECT_EQ(*cache.full_body("b1"), json({{"text", "again"}}));
  // Replacing `b1` leaves the count at 20, so `b2`, now the oldest, is not evicted.
  EXPECT_TRUE(cache.contains("b2"));

  // Size: the new body goes last; one larger than the limit empties the cache.
  cache.store("half1", std::string(BodyCache::kMaxBytes / 2, 'a'), std::nullopt);
  // The two halves together fill the limit exactly, which is still allowed, so `half1` stays while
  // the small bodies, `b20` among them, have to leave.
  cache.store("half2", std::string(BodyCache::kMaxBytes / 2, 'a'), std::nullopt);
  EXPECT_FALSE(cache.contains("b20"));
  EXPECT_TRUE(cache.contains("half1"));
  // A single further byte exceeds the limit, and the oldest body, `half1`, makes room for it.
  cache.store("one", "1", std::nullopt);
  EXPECT_FALSE(cache.contains("half1"));
  EXPECT_TRUE(cache.contains("half2"));
  cache.store("huge", std::string(BodyCache::kMaxBytes + 1, 'a'), std::nullopt);
  EXPECT_FALSE(cache.contains("huge"));
  EXPECT_FALSE(cache.contains("half2"));
  EXPECT_FALSE(cache.contains("one"));
}

// Counts calls instead of setting a flag, so the test can tell one abort from two.
struct CountingAbort : AbortHandle {
  int aborted = 0;
  void abort() override { ++aborted; }
};

TEST(InflightRequests, RegisterCancelUnregister) {
  InflightRequests map;
  auto first = std::make_shared<CountingAbort>();
  auto second = std::make_shared<CountingAbort>();
  map.register_send("id", first);
  map.register_send("id", second);  // replaces; the first is not stopped
  EXPECT_EQ(first->aborted, 0);
  // The handle's address must match the registered one. A send that finishes late therefore cannot
  // remove the entry of a newer send with the same id, which would make that one impossible to
  // cancel.
  map.unregister("id", first.get());  // the later entry stays
  EXPECT_TRUE(map.contains("id"));
  // Cancelling both aborts the handle and removes the entry, which is why a second cancel leaves
  // the count at 1.
  map.cancel("id");
  EXPECT_EQ(second->aborted, 1);
  EXPECT_FALSE(map.contains("id"));
  map.cancel("id");  // nothing left
  map.cancel("never");
  EXPECT_EQ(second->aborted, 1);
  // The ordinary end of a send: the matching handle removes its own entry.
  map.register_send("x", first);
  map.unregister("x", first.get());
  EXPECT_FALSE(map.contains("x"));
}

}  // namespace

namespace {

TEST(ClientCache, OneClientPerKeyAndFailuresAreNotCached) {
  ClientCache cache;
  WireRequest r = WireRequest::from_json(minimal());
  // `std::get` throws if the cache returned an error, which fails the test. Comparing the shared
  // pointers then shows whether two requests got the same client object.
  auto get = [&](const WireRequest& req) { return std::get<std::shared_ptr<const HttpClient>>(cache.client_for(req)); };
  auto defaults = get(r);
  EXPECT_EQ(get(r), defaults);
  EXPECT_TRUE(defaults->verify_tls);
  EXPECT_TRUE(defaults->ca_bundle.empty());
  EXPECT_FALSE(defaults->proxy);

  WireRequest insecure = r;
  insecure.verify_tls = false;
  EXPECT_NE(get(insecure), defaults);
  EXPECT_FALSE(get(insecure)->verify_tls);

  // Two CA paths, two clients; the extra roots come after the system's.
  const std::string system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  WireRequest ca1 = r, ca2 = r;
  ca1.ca_cert_path = system_bundle;
  // This names the same file through another spelling. The key uses the path text as given, so it
  // yields a second client.
  ca2.ca_cert_path = "/etc/ssl/certs/../certs/ca-certificates.crt";
  auto c1 = get(ca1);
  EXPECT_NE(c1, get(ca2));
  EXPECT_EQ(get(ca1), c1);
  EXPECT_NE(c1->ca_bundle.find("BEGIN CERTIFICATE"), std::string::npos);

  struct Proxy {
    std::string given, used;
  } proxies[] = {
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"localhost:3128", "http://localhost:3128"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"HTTPS://proxy.test", "HTTPS://proxy.test"},
  };
  for (const auto& p : proxies) {
    WireRequest pr = r;
    pr.proxy_url = p.given;
    EXPECT_EQ(get(pr)->proxy, p.used) << p.given;
  }
  // Taken after the successful lookups, so the final comparison shows that failures added no entry
  // and a later request with the same settings is tried afresh.
  const size_t built = cache.size();
  // The first CA path does not exist, while the second can be read but holds no certificate; they
  // fail at different stages with different messages. Only the start of the message is compared,
  // because the rest may carry library detail.
  struct Bad {
    std::optional<std::string> ca, proxy;
    std::string prefix;
  } bad[] = {
      {"/no/such/ca.pem", std::nullopt,
       "Cannot read CA certificate /no/such/ca.pem: No such file or directory (os error 2)"},
      {"/etc/hostname", std::nullopt, "HTTP client setup failed: "},
      {std::nullopt, "ftp://127.0.0.1:21", "Invalid proxy URL: "},
      {std::nullopt, "http://[::1", "Invalid proxy URL: "},
  };
  for (const auto& b : bad) {
    WireRequest br = r;
    br.ca_cert_path = b.ca;
    br.proxy_url = b.proxy;
    auto out = cache.client_for(br);
    ASSERT_TRUE(std::holds_alternative<SendError>(out)) << b.prefix;
    EXPECT_EQ(std::get<SendError>(out).kind, "invalid_request");
    // `rfind` from position 0 can match only at the very start, so it works as a prefix test.
    EXPECT_EQ(std::get<SendError>(out).message.rfind(b.prefix, 0), 0u) << std::get<SendError>(out).message;
  }
  EXPECT_EQ(cache.size(), built);
}

}  // namespace
