// http.send, http.cancel, http.body and http.saveBody through the stdio
// engine against the local test servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "support/engine_process.hpp"
#include "support/http_test_servers.hpp"

using namespace velkin::test;
using namespace std::chrono_literals;

namespace {

// A list of [name, value] pairs.
json H(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  json out = json::array();
  for (const auto& [k, v] : pairs) out.push_back(json::array({k, v}));
  return out;
}

class HttpSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_ = new HttpTestServers(); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  void SetUp() override {
    data_ = dir_ / "data";
    // The store exists with one project, so the project's cookie jar can be saved.
    auto r = run_velkin({"--data-dir", data_.string()}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    sql("INSERT INTO projects (id, name, sort, data) VALUES ('p', 'P', 0, '{}')");
    engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, no_proxy_env());
  }

  // Proxy settings of the surrounding environment stay out of the tests.
  static std::map<std::string, std::optional<std::string>> no_proxy_env() {
    std::map<std::string, std::optional<std::string>> env;
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
      env[v] = std::nullopt;
    return env;
  }

  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ / "velkin.db").string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  static json request(const std::string& url, json extra = json::object()) {
    json r{{"id", "req-" + std::to_string(++counter_)},
           {"projectId", "p"},
           {"method", "GET"},
           {"url", url},
           {"body", {{"kind", "none"}}}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }
  // The WireResponse of a send that must succeed.
  json ok(const json& req) {
    json a = engine_->ok("http.send", req);
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    return a.value("ok", json::object());
  }
  // The SendError of a send that must fail.
  json err(const json& req) {
    json a = engine_->ok("http.send", req);
    EXPECT_TRUE(a.contains("err")) << a.dump();
    return a.value("err", json::object());
  }
  static json echo_of(const json& resp) {
    json e = json::parse(resp.value("bodyText", std::string()), nullptr, false);
    EXPECT_TRUE(e.is_object()) << resp.dump();
    return e.is_object() ? e : json::object({{"headers", json::array()}});
  }
  // Values of a header (any case) in an echoed request.
  static std::vector<std::string> sent(const json& echo, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& h : echo["headers"]) {
      std::string n = h[0];
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == name) out.push_back(h[1]);
    }
    return out;
  }

  static HttpTestServers* servers_;
  static int counter_;
  TempDir dir_;
  std::filesystem::path data_;
  std::unique_ptr<Engine> engine_;
};

HttpTestServers* HttpSend::servers_ = nullptr;
int HttpSend::counter_ = 0;

TEST_F(HttpSend, MinimalRequestUsesTheDefaults) {
  const auto& s = *servers_;
  json req = request(s.http("/echo?x=1"));
  json r = ok(req);
  EXPECT_EQ(r["id"], req["id"]);
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["statusText"], "OK");
  EXPECT_EQ(r["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(r["url"], s.http("/echo?x=1"));
  EXPECT_EQ(r["redirects"], json::array());
  EXPECT_EQ(r["remoteAddr"], "127.0.0.1:" + std::to_string(s.http_port));
  EXPECT_EQ(r["contentType"], "application/json");
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["cookies"], json::array());
  EXPECT_FALSE(r.contains("bodyBase64"));
  EXPECT_EQ(r["bodySize"], r["bodyText"].get<std::string>().size());
  const json& t = r["timing"];
  EXPECT_GE(t["totalMs"].get<double>(), t["ttfbMs"].get<double>());
  EXPECT_GE(t["totalMs"].get<double>(), t["downloadMs"].get<double>());
  for (const auto& h : r["headers"]) {
    std::string name = h[0];
    EXPECT_EQ(name, [&] {
      std::string l = name;
      for (auto& c : l) c = static_cast<char>(std::tolower(c));
      return l;
    }());
  }
  json echo = echo_of(r);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(sent(echo, "user-agent"), std::vector<std::string>{"Velkin/0.1.5"});
  EXPECT_EQ(sent(echo, "accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(sent(echo, "accept-encoding"), std::vector<std::string>{"gzip,deflate,br"});
  EXPECT_TRUE(sent(echo, "expect").empty());
  EXPECT_TRUE(sent(echo, "content-type").empty());
}

TEST_F(HttpSend, HeadersAreSentInOrderWithRepeatsEmptyValuesAndOwnDefaults) {
  json r = ok(request(servers_->http("/echo"), {{"headers", H({{"X-Rep", "a"},
                                                               {"x-rep", "b"},
                                                               {"X-Empty", ""},
                                                               {"User-Agent", "mine/1"},
                                                               {"Accept", "text/plain"},
                                                               {"Accept-Encoding", "identity"}})}}));
  json echo = echo_of(r);
  EXPECT_EQ(sent(echo, "x-rep"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sent(echo, "x-empty"), std::vector<std::string>{""});
  EXPECT_EQ(sent(echo, "user-agent"), std::vector<std::string>{"mine/1"});
  EXPECT_EQ(sent(echo, "accept"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(sent(echo, "accept-encoding"), std::vector<std::string>{"identity"});

  // Response headers: lower-case names, values of one name together, bytes
  // that are not UTF-8 replaced.
  json h = ok(request(servers_->http("/headers")))["headers"];
  ASSERT_GE(h.size(), 4u);
  EXPECT_EQ(h[0], json::array({"x-multi", "one"}));
  EXPECT_EQ(h[1], json::array({"x-multi", "two"}));
  EXPECT_EQ(h[2], json::array({"content-type", "text/plain"}));
  EXPECT_EQ(h[3], json::array({"x-latin", "caf\xEF\xBF\xBD"}));
}

TEST_F(HttpSend, BodiesOfEveryKind) {
  TempDir files;
  { std::ofstream(files / "data.bin", std::ios::binary) << std::string("file\0bytes", 10); }
  { std::ofstream(files / "note.txt") << "note text"; }
  const std::string bin = (files / "data.bin").string(), note = (files / "note.txt").string();

  // text: the bytes as given, no Content-Type added.
  json e = echo_of(ok(
      request(servers_->http("/echo"), {{"method", "PUT"}, {"body", {{"kind", "text"}, {"text", "h\xC3\xA9llo"}}}})));
  EXPECT_EQ(e["method"], "PUT");
  EXPECT_EQ(e["body"], "h\xC3\xA9llo");
  EXPECT_TRUE(sent(e, "content-type").empty());

  // form: URL-encoded pairs, Content-Type added only when none is set.
  json form = {{"kind", "form"}, {"fields", H({{"a b", "c&d"}, {"e", "\xC3\xA9"}})}};
  e = echo_of(ok(request(servers_->http("/echo"), {{"method", "POST"}, {"body", form}})));
  EXPECT_EQ(e["body"], "a+b=c%26d&e=%C3%A9");
  EXPECT_EQ(sent(e, "content-type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  e = echo_of(ok(request(servers_->http("/echo"),
                         {{"method", "POST"}, {"body", form}, {"headers", H({{"Content-Type", "text/plain"}})}})));
  EXPECT_EQ(sent(e, "content-type"), std::vector<std::string>{"text/plain"});

  // file: the whole file.
  e = echo_of(ok(request(servers_->http("/echo"), {{"method", "POST"}, {"body", {{"kind", "file"}, {"path", bin}}}})));
  EXPECT_EQ(e["bodyBase64"], "ZmlsZQBieXRlcw==");
  EXPECT_TRUE(sent(e, "content-type").empty());

  // multipart: a text part, a file part (text ignored), a part with a type.
  json parts = json::array({{{"name", "t"}, {"text", "plain value"}},
                            {{"name", "f"}, {"text", "ignored"}, {"filePath", note}},
                            {{"name", "j"}, {"text", "{}"}, {"contentType", "application/json; charset=utf-8"}},
                            {{"name", "empty"}}});
  e = echo_of(
      ok(request(servers_->http("/echo"), {{"method", "POST"}, {"body", {{"kind", "multipart"}, {"parts", parts}}}})));
  auto ct = sent(e, "content-type");
  ASSERT_EQ(ct.size(), 1u);
  EXPECT_EQ(ct[0].rfind("multipart/form-data; boundary=", 0), 0u) << ct[0];
  std::string body = e["body"];
  EXPECT_NE(body.find("name=\"t\"\r\n\r\nplain value\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"f\"; filename=\"note.txt\""), std::string::npos) << body;
  EXPECT_NE(body.find("note text"), std::string::npos);
  EXPECT_EQ(body.find("ignored"), std::string::npos);
  EXPECT_NE(body.find("Content-Type: application/json; charset=utf-8"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"empty\"\r\n\r\n\r\n"), std::string::npos) << body;

  // Methods are sent exactly as written; HEAD has no body.
  EXPECT_EQ(echo_of(ok(request(servers_->http("/echo"), {{"method", "PROPFIND"}})))["method"], "PROPFIND");
  // The test server's parser knows only upper-case methods: a lower-case get
  // reaches it unchanged and is refused there.
  EXPECT_EQ(ok(request(servers_->http("/echo"), {{"method", "get"}}))["status"], 400);
  json head = ok(request(servers_->http("/echo"), {{"method", "HEAD"}}));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["bodySize"], 0);

  // Body failures.
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {{{"kind", "file"}, {"path", (files / "missing").string()}},
       "Cannot open file '" + (files / "missing").string() + "': No such file or directory (os error 2)"},
      {{{"kind", "multipart"}, {"parts", {{{"name", "f"}, {"filePath", (files / "gone").string()}}}}},
       "Cannot open file '" + (files / "gone").string() + "': No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    json x = err(request(servers_->http("/echo"), {{"method", "POST"}, {"body", c.body}}));
    EXPECT_EQ(x["kind"], "invalid_request");
    EXPECT_EQ(x["message"], c.message);
  }
  json x =
      err(request(servers_->http("/echo"),
                  {{"method", "POST"},
                   {"body", {{"kind", "multipart"}, {"parts", {{{"name", "j"}, {"contentType", "not a type"}}}}}}}));
  EXPECT_EQ(x["kind"], "invalid_request");
  EXPECT_EQ(x["message"].get<std::string>().rfind("Invalid content type 'not a type': ", 0), 0u) << x;
}

TEST_F(HttpSend, RedirectsFollowTheMethodAndHeaderRules) {
  const auto& s = *servers_;
  const std::string other = "http://localhost:" + std::to_string(s.http_port);  // another host: another origin

  // 302 on a POST: GET to the resolved URL without body, Content-Type or Content-Length.
  json r = ok(request(s.http("/redirect?status=302&to=/echo/b"),
                      {{"method", "POST"},
                       {"headers", H({{"Content-Type", "application/json"}, {"X-Keep", "1"}})},
                       {"body", {{"kind", "text"}, {"text", "{\"a\":1}"}}}}));
  json e = echo_of(r);
  EXPECT_EQ(e["method"], "GET");
  EXPECT_EQ(e["body"], "");
  EXPECT_TRUE(sent(e, "content-type").empty());
  EXPECT_TRUE(sent(e, "content-length").empty());
  EXPECT_EQ(sent(e, "x-keep"), std::vector<std::string>{"1"});
  EXPECT_EQ(r["redirects"], json::array({s.http("/echo/b")}));
  EXPECT_EQ(r["url"], s.http("/echo/b"));

  // 307 keeps method and body.
  e = echo_of(ok(request(s.http("/redirect?status=307&to=/echo"),
                         {{"method", "PUT"}, {"body", {{"kind", "text"}, {"text", "kept"}}}})));
  EXPECT_EQ(e["method"], "PUT");
  EXPECT_EQ(e["body"], "kept");

  // 303 on HEAD stays HEAD.
  r = ok(request(s.http("/redirect?status=303&to=/echo"), {{"method", "HEAD"}}));
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["redirects"].size(), 1u);

  // 307 to another host: not followed, the 307 itself is the answer.
  r = ok(request(s.http("/redirect?status=307&to=" + other + "/echo")));
  EXPECT_EQ(r["status"], 307);
  EXPECT_EQ(r["bodyText"], "redirect body");
  EXPECT_EQ(r["redirects"], json::array());

  // 301 to another host drops the sensitive headers for good, even back on the first host.
  r = ok(
      request(s.http("/redirect?status=301&to=" + other + "/redirect%3Fstatus%3D302%26to%3D" + s.http("/echo")),
              {{"headers", H({{"Authorization", "Bearer x"}, {"X-Api-Key", "k"}, {"Accept", "application/json"}})}}));
  e = echo_of(r);
  EXPECT_TRUE(sent(e, "authorization").empty());
  EXPECT_TRUE(sent(e, "x-api-key").empty());
  EXPECT_EQ(sent(e, "accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r["redirects"].size(), 2u);

  // Same-origin redirects keep them.
  e = echo_of(ok(request(s.http("/redirect?status=302&to=/echo"), {{"headers", H({{"Authorization", "Bearer x"}})}})));
  EXPECT_EQ(sent(e, "authorization"), std::vector<std::string>{"Bearer x"});

  // Not followed when turned off or without a Location.
  r = ok(request(s.http("/redirect?status=302&to=/echo"), {{"followRedirects", false}}));
  EXPECT_EQ(r["status"], 302);
  EXPECT_EQ(r["statusText"], "Found");
  EXPECT_EQ(r["bodyText"], "redirect body");
  EXPECT_EQ(ok(request(s.http("/redirect?status=302")))["status"], 302);
  // Only the first Location counts, and it does not when it is not printable.
  EXPECT_EQ(ok(request(s.http("/redirect?status=302&to=%C3%A9&to=/echo")))["status"], 302);

  // The limit.
  EXPECT_EQ(ok(request(s.http("/chain/2"), {{"maxRedirects", 2}}))["bodyText"], "chain end");
  struct Limit {
    std::string path;
    int max;
  } limits[] = {
      {"/chain/3", 2}, {"/redirect?status=307&to=" + other + "/echo", 0}, {"/redirect?status=302&to=http://[bad", 0}};
  for (const auto& l : limits) {
    json x = err(request(s.http(l.path), {{"maxRedirects", l.max}}));
    EXPECT_EQ(x["kind"], "redirect") << l.path;
    EXPECT_EQ(x["message"], "Too many redirects (limit " + std::to_string(l.max) + ")") << l.path;
  }
  json x = err(request(s.http("/redirect?status=302&to=http://[bad")));
  EXPECT_EQ(x["kind"], "invalid_request");
  EXPECT_EQ(x["message"].get<std::string>().rfind("Invalid redirect target 'http://[bad': ", 0), 0u) << x;
}

TEST_F(HttpSend, CookiesAreStoredAndSentPerProject) {
  const auto& s = *servers_;
  // A cookie set on a redirect goes out on the next hop.
  json r = ok(request(s.http("/redirect?status=302&to=/echo&cookie=hop%3D1%3B%20Path%3D%2F")));
  EXPECT_EQ(sent(echo_of(r), "cookie"), std::vector<std::string>{"hop=1"});
  EXPECT_EQ(r["cookies"], json::array());  // the final response set none

  // Response cookie records, and the jar used on the next send.
  r =
      ok(request(s.http("/set-cookie?c=a%3D1%3B%20Domain%3D.127.0.0.1%3B%20Path%3D%2F%3B%20HttpOnly%3B%20Secure%3B%"
                        "20Expires%3DWed%2C%2021%20Oct%202099%2007%3A28%3A00%20GMT&c=b%3D2")));
  ASSERT_EQ(r["cookies"].size(), 2u) << r["cookies"];
  EXPECT_EQ(r["cookies"][0]["name"], "a");
  EXPECT_EQ(r["cookies"][0]["path"], "/");
  EXPECT_EQ(r["cookies"][0]["expires"], "2099-10-21 7:28:00.0 +00:00:00");
  EXPECT_EQ(r["cookies"][0]["httpOnly"], true);
  EXPECT_EQ(r["cookies"][0]["secure"], true);
  EXPECT_EQ(r["cookies"][1], json({{"name", "b"}, {"value", "2"}}));
  auto cookie = sent(echo_of(ok(request(s.http("/echo")))), "cookie");
  ASSERT_EQ(cookie.size(), 1u);
  EXPECT_NE(cookie[0].find("b=2"), std::string::npos);
  EXPECT_NE(cookie[0].find("hop=1"), std::string::npos);
  // sendCookies false sends none; a Cookie header of the request goes out as well.
  EXPECT_TRUE(sent(echo_of(ok(request(s.http("/echo"), {{"sendCookies", false}}))), "cookie").empty());
  cookie = sent(echo_of(ok(request(s.http("/echo"), {{"headers", H({{"Cookie", "mine=1"}})}}))), "cookie");
  EXPECT_EQ(cookie.size(), 2u);

  // storeCookies false: listed in the response but not kept.
  r = ok(request(s.http("/set-cookie?c=c%3D3"), {{"storeCookies", false}}));
  EXPECT_EQ(r["cookies"].size(), 1u);
  EXPECT_EQ(sent(echo_of(ok(request(s.http("/echo")))), "cookie")[0].find("c=3"), std::string::npos);
}

TEST_F(HttpSend, CorruptCookieJarFailsOnlySendsThatUseIt) {
  engine_->finish();
  sql("INSERT INTO cookies (project_id, jar) VALUES ('p', 'not json')");
  engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, no_proxy_env());
  for (auto flags :
       {json{{"sendCookies", true}, {"storeCookies", false}}, json{{"sendCookies", false}, {"storeCookies", true}}}) {
    json x = err(request(servers_->http("/echo"), flags));
    EXPECT_EQ(x["kind"], "io");
    EXPECT_EQ(x["message"].get<std::string>().rfind("cookies: corrupt cookie jar: ", 0), 0u) << x;
  }
  EXPECT_EQ(ok(request(servers_->http("/echo"), {{"sendCookies", false}, {"storeCookies", false}}))["status"], 200);
}

// The jar's write goes on while the body arrives; a send whose cookies the
// store refuses (here a project it does not hold) fails with that failure,
// on the final response and on a redirect hop alike.
TEST_F(HttpSend, ASendWhoseCookiesCannotBeSavedFails) {
  for (const std::string path : {"/set-cookie?c=a%3D1", "/redirect?status=302&to=/echo&cookie=hop%3D1"}) {
    json x = err(request(servers_->http(path), {{"projectId", "no-such-project"}}));
    EXPECT_EQ(x["kind"], "io") << path;
    EXPECT_EQ(x["message"], "db: FOREIGN KEY constraint failed") << path;
  }
  EXPECT_EQ(ok(request(servers_->http("/set-cookie?c=a%3D1")))["status"], 200);
}

TEST_F(HttpSend, CookieJarChangesSurviveAKillOfTheEngine) {
  // Sends in flight together each set a cookie of their own, and one cookie
  // is deleted; the engine is killed the moment the last answer is read.
  ok(request(servers_->http("/set-cookie?c=gone%3D1")));
  const int n = 16;
  for (int i = 0; i < n; ++i)
    engine_->send(json(i), "http.send",
                  request(servers_->http("/set-cookie?c=n" + std::to_string(i) + "%3D" + std::to_string(i))));
  engine_->send(json(n), "cookies.delete",
                {{"projectId", "p"}, {"domain", "127.0.0.1"}, {"path", "/"}, {"name", "gone"}});
  for (int answered = 0; answered <= n;) {
    auto line = engine_->read_line();
    ASSERT_TRUE(line);
    json v = json::parse(*line);
    if (v.contains("event")) continue;
    ASSERT_TRUE(v.contains("ok")) << v;
    if (v["id"] != n) EXPECT_TRUE(v["ok"].contains("ok")) << v;
    ++answered;
  }
  ASSERT_EQ(::kill(engine_->pid(), SIGKILL), 0);
  engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, no_proxy_env());

  json listed = engine_->ok("cookies.list", {{"projectId", "p"}});
  std::set<std::string> names;
  for (const auto& c : listed) names.insert(c["name"].get<std::string>());
  std::set<std::string> expected;
  for (int i = 0; i < n; ++i) expected.insert("n" + std::to_string(i));
  EXPECT_EQ(names, expected) << listed;
  auto cookie = sent(echo_of(ok(request(servers_->http("/echo")))), "cookie");
  ASSERT_EQ(cookie.size(), 1u);
  EXPECT_NE(cookie[0].find("n15=15"), std::string::npos) << cookie[0];
  EXPECT_EQ(cookie[0].find("gone="), std::string::npos) << cookie[0];
}

TEST_F(HttpSend, TlsWithExtraRootsHttp2AndVerification) {
  const auto& s = *servers_;
  json r = ok(request(s.https("/echo"), {{"caCertPath", s.ca_path}}));
  EXPECT_EQ(r["httpVersion"], "HTTP/2");
  EXPECT_EQ(echo_of(r)["httpVersion"], "2.0");
  // The system roots alone do not know the test CA.
  json x = err(request(s.https("/echo")));
  EXPECT_EQ(x["kind"], "tls");
  EXPECT_EQ(x["message"].get<std::string>().rfind("TLS handshake failed: ", 0), 0u);
  // A connection made with the extra root is not lent to a verifying client without it.
  EXPECT_EQ(err(request(s.https("/echo")))["kind"], "tls");
  EXPECT_EQ(ok(request(s.https("/echo"), {{"verifyTls", false}}))["status"], 200);
  EXPECT_EQ(err(request(s.https("/echo")))["kind"], "tls");

  TempDir t;
  { std::ofstream(t / "bad.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n"; }
  x = err(request(s.https("/echo"), {{"caCertPath", (t / "missing.pem").string()}}));
  EXPECT_EQ(x["kind"], "invalid_request");
  EXPECT_EQ(x["message"],
            "Cannot read CA certificate " + (t / "missing.pem").string() + ": No such file or directory (os error 2)");
  x = err(request(s.https("/echo"), {{"caCertPath", (t / "bad.pem").string()}}));
  EXPECT_EQ(x["kind"], "invalid_request");
  EXPECT_EQ(x["message"].get<std::string>().rfind("HTTP client setup failed: ", 0), 0u) << x;
}

TEST_F(HttpSend, ProxiesForwardTunnelAndSocks) {
  const auto& s = *servers_;
  auto stats = [&] { return json::parse(ok(request(s.http("/proxy-stats")))["bodyText"].get<std::string>()); };
  json before = stats();
  const std::string proxy = "127.0.0.1:" + std::to_string(s.proxy_port);
  // No scheme: an http proxy at that address, absolute-form for http targets.
  json r = ok(request(s.http("/echo"), {{"proxyUrl", proxy}}));
  EXPECT_EQ(sent(echo_of(r), "x-forwarded-by"), std::vector<std::string>{"test-proxy"});
  EXPECT_EQ(r["remoteAddr"], proxy);
  // CONNECT for https targets.
  EXPECT_EQ(ok(request(s.https("/echo"), {{"proxyUrl", "http://" + proxy}, {"caCertPath", s.ca_path}}))["status"], 200);
  // SOCKS5 with the proxy resolving the name, and with local resolution.
  const std::string socks = "127.0.0.1:" + std::to_string(s.socks_port);
  const std::string by_name = "http://localhost:" + std::to_string(s.http_port) + "/echo";
  EXPECT_EQ(ok(request(by_name, {{"proxyUrl", "socks5h://" + socks}}))["status"], 200);
  EXPECT_EQ(ok(request(s.http("/echo"), {{"proxyUrl", "socks5://" + socks}}))["status"], 200);
  json after = stats();
  EXPECT_EQ(after["forward"].get<int>() - before["forward"].get<int>(), 1);
  EXPECT_EQ(after["connect"].get<int>() - before["connect"].get<int>(), 1);
  EXPECT_EQ(after["socks"].get<int>() - before["socks"].get<int>(), 2);

  json x = err(request(s.http("/echo"), {{"proxyUrl", "ftp://" + proxy}}));
  EXPECT_EQ(x["kind"], "invalid_request");
  EXPECT_EQ(x["message"].get<std::string>().rfind("Invalid proxy URL: ", 0), 0u) << x;
  x = err(request(s.http("/echo"), {{"proxyUrl", "http://[::1"}}));
  EXPECT_EQ(x["message"].get<std::string>().rfind("Invalid proxy URL: ", 0), 0u) << x;
}

TEST_F(HttpSend, EnvironmentProxiesApplyOnlyWithoutAnOwnProxy) {
  const auto& s = *servers_;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(s.proxy_port);
  engine_->finish();
  // The environment's proxy is used when the request names none; an explicit
  // proxy is used even for hosts that no_proxy lists.
  auto env = no_proxy_env();
  env["http_proxy"] = proxy;
  engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, env);
  EXPECT_EQ(sent(echo_of(ok(request(s.http("/echo")))), "x-forwarded-by"), std::vector<std::string>{"test-proxy"});
  engine_->finish();
  env = no_proxy_env();
  env["HTTP_PROXY"] = proxy;
  engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, env);
  EXPECT_EQ(sent(echo_of(ok(request(s.http("/echo")))), "x-forwarded-by"), std::vector<std::string>{"test-proxy"});
  engine_->finish();
  env = no_proxy_env();
  env["no_proxy"] = "*";
  engine_ = std::make_unique<Engine>(data_, std::vector<std::string>{}, env);
  EXPECT_EQ(sent(echo_of(ok(request(s.http("/echo"), {{"proxyUrl", proxy}}))), "x-forwarded-by"),
            std::vector<std::string>{"test-proxy"});
  EXPECT_TRUE(sent(echo_of(ok(request(s.http("/echo")))), "x-forwarded-by").empty());
}

TEST_F(HttpSend, ContentCodingsAreDecoded) {
  const auto& s = *servers_;
  for (const char* enc : {"gzip", "deflate", "br"}) {
    json r = ok(request(s.http(std::string("/encoded?enc=") + enc + "&text=decoded%20text")));
    EXPECT_EQ(r["bodyText"], "decoded text") << enc;
    EXPECT_EQ(r["bodySize"], 12) << enc;
  }
  // An unknown coding leaves the body as received; a corrupt one fails the body.
  EXPECT_EQ(ok(request(s.http("/encoded?enc=snappy&text=raw")))["bodyText"], "raw");
  json x = err(request(s.http("/encoded?enc=bad-gzip")));
  EXPECT_EQ(x["kind"], "body");
  EXPECT_EQ(x["message"].get<std::string>().rfind("Failed while reading the response body: ", 0), 0u) << x;
}

TEST_F(HttpSend, ExchangeFailuresHaveKinds) {
  const auto& s = *servers_;
  struct Case {
    json req;
    std::string kind;
    std::string prefix;
  } cases[] = {
      {request("http://127.0.0.1:1/"), "connect", "Could not connect to the server: "},
      {request("http://no-such-host.invalid/"), "dns", "Host name could not be resolved: "},
      {request("not a url"), "invalid_request", "Invalid URL 'not a url': "},
      {request(s.http("/echo"), {{"method", "GE T"}}), "invalid_request", "Invalid HTTP method 'GE T'"},
      {request("ftp://127.0.0.1/x"), "invalid_request", "Invalid request: "},
      {request(s.http("/echo"), {{"headers", H({{"X-Bad", "a\r\nInjected: 1"}})}}), "invalid_request",
       "Invalid request: "},
      {request(s.http("/echo"), {{"headers", H({{"Bad Name", "a"}})}}), "invalid_request", "Invalid request: "},
      {request(s.http("/slow?ms=2000"), {{"timeoutMs", 1}}), "timeout", "Request timed out: "},
      {request(s.http("/slowbody?ms=2000"), {{"timeoutMs", 300}}), "timeout", "Request timed out: "},
      {request(s.http("/truncated")), "body", "Failed while reading the response body: "},
  };
  for (const auto& c : cases) {
    json x = err(c.req);
    EXPECT_EQ(x["kind"], c.kind) << c.req.dump() << " -> " << x.dump();
    EXPECT_EQ(x["message"].get<std::string>().rfind(c.prefix, 0), 0u) << x.dump();
  }
  // timeoutMs 0 is no limit.
  EXPECT_EQ(ok(request(s.http("/slow?ms=300"), {{"timeoutMs", 0}}))["bodyText"], "slow done");
}

TEST_F(HttpSend, TextIsDecodedByCharsetAndOtherBodiesAreBase64) {
  const auto& s = *servers_;
  struct Case {
    std::string ct;  // "" for none
    std::string hex;
    std::string text;    // expected bodyText, when textual
    std::string base64;  // expected bodyBase64 otherwise
  } cases[] = {
      {"text/html; charset=ISO-8859-1", "63616680e9", "caf\xE2\x82\xAC\xC3\xA9", ""},
      {"text/plain; charset=\"utf-16\"", "68006900", "hi", ""},
      {"text/plain; Charset=windows-1251", "cff0e8e2e5f2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", ""},
      {"text/plain; charset=utf-16", "efbbbf6869", "hi", ""},
      {"text/plain; charset=shift_jis", "82a0", "\xE3\x81\x82", ""},
      {"application/problem+json", "7b7d", "{}", ""},
      {"", "616263", "abc", ""},
      {"", "61626300", "", "YWJjAA=="},
      {"application/octet-stream", "616263", "", "YWJj"},
      {"image/png", "89504e47", "", "iVBORw=="},
  };
  for (const auto& c : cases) {
    std::string url = s.http("/bytes?hex=" + c.hex);
    if (!c.ct.empty()) {
      std::string enc;
      for (unsigned char ch : c.ct) {
        char buf[4];
        snprintf(buf, sizeof buf, "%%%02X", ch);
        enc += buf;
      }
      url += "&ct=" + enc;
    }
    json r = ok(request(url));
    if (c.base64.empty()) {
      EXPECT_EQ(r.value("bodyText", std::string("<none>")), c.text) << c.ct << " " << c.hex;
      EXPECT_FALSE(r.contains("bodyBase64"));
    } else {
      EXPECT_EQ(r.value("bodyBase64", std::string("<none>")), c.base64) << c.ct << " " << c.hex;
      EXPECT_FALSE(r.contains("bodyText"));
    }
    EXPECT_EQ(r["contentType"], c.ct.empty() ? json(nullptr) : json(c.ct));
  }
}

TEST_F(HttpSend, SlowSendsDoNotHoldBackOthers) {
  const auto& s = *servers_;
  // The slow answer takes ten seconds; the quick one must not wait for it,
  // however loaded the machine is.
  json slow = request(s.http("/slow?ms=10000"));
  engine_->send("slow", "http.send", slow);
  auto started = std::chrono::steady_clock::now();
  json fast = engine_->ok("http.send", request(s.http("/echo")));
  EXPECT_TRUE(fast.contains("ok"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8000ms);
  json a = engine_->answer("slow");
  EXPECT_EQ(a["ok"]["ok"]["bodyText"], "slow done");
}

// The transport keeps one timer for libcurl's deadlines: a shorter limit
// set while a longer one waits still ends its send on time, and a limit
// whose send has finished ends nothing later.
TEST_F(HttpSend, TimeoutsOfSendsInFlightTogetherEachEndOnTime) {
  const auto& s = *servers_;
  engine_->send("long", "http.send", request(s.http("/slow?ms=10000"), {{"timeoutMs", 6000}}));
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  json x = err(request(s.http("/slow?ms=10000"), {{"timeoutMs", 300}}));
  EXPECT_EQ(x["kind"], "timeout") << x;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
  // Finished well within its limit: later sends and the long one are unaffected.
  EXPECT_EQ(ok(request(s.http("/slow?ms=50"), {{"timeoutMs", 400}}))["bodyText"], "slow done");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ok(request(s.http("/slow?ms=300")))["bodyText"], "slow done");
  json a = engine_->answer("long", 30s);
  EXPECT_EQ(a["ok"]["err"]["kind"], "timeout") << a;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5000ms);
}

TEST_F(HttpSend, CancellationAnswersAtOnceAndCachesNothing) {
  const auto& s = *servers_;
  ok(request(s.http("/echo")));  // the engine is warm, so a send registers at once
  for (const char* path : {"/slow?ms=10000", "/slowbody?ms=10000"}) {
    json req = request(s.http(path));
    engine_->send("s", "http.send", req);
    std::this_thread::sleep_for(400ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_->ok("http.cancel", {{"id", req["id"]}}), nullptr);
    json a = engine_->answer("s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5000ms);
    EXPECT_EQ(a["ok"], json({{"err", {{"kind", "cancelled"}, {"message", "Request cancelled"}}}})) << path;
    json e = engine_->error("http.body", {{"id", req["id"]}});
    EXPECT_EQ(e["code"], "not_found");
  }
  // Unknown and finished ids: null.
  EXPECT_EQ(engine_->ok("http.cancel", {{"id", "never-sent"}}), nullptr);
  json done = request(s.http("/echo"));
  ok(done);
  EXPECT_EQ(engine_->ok("http.cancel", {{"id", done["id"]}}), nullptr);
  EXPECT_EQ(engine_->error("http.cancel", json::object())["message"], "missing string 'id'");
}

TEST_F(HttpSend, BodyCacheKeepsTheLastTwentyBodies) {
  const auto& s = *servers_;
  TempDir out;
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    json req = request(s.http("/big?n=" + std::to_string(i + 1) + "&fill=x"));
    ids.push_back(req["id"]);
    ok(req);
  }
  json e = engine_->error("http.body", {{"id", ids[0]}});
  EXPECT_EQ(e, json({{"code", "not_found"}, {"message", "no cached body for " + ids[0]}}));
  e = engine_->error("http.saveBody", {{"id", ids[0]}, {"path", (out / "x").string()}});
  EXPECT_EQ(e, json({{"code", "not_found"}, {"message", "response body is no longer cached"}}));
  EXPECT_EQ(engine_->ok("http.body", {{"id", ids[1]}}), json({{"text", "xx"}}));

  // Raw bytes are saved as received; full bodies render whole.
  json utf16 = request(s.http("/bytes?hex=fffe68006900&ct=text%2Fplain%3B%20charset%3Dutf-16"));
  EXPECT_EQ(ok(utf16)["bodyText"], "hi");
  EXPECT_EQ(engine_->ok("http.saveBody", {{"id", utf16["id"]}, {"path", (out / "u16").string()}}), nullptr);
  std::ifstream in(out / "u16", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string("\xFF\xFEh\0i\0", 6));
  json bin = request(s.http("/bytes?hex=000102&ct=application%2Foctet-stream"));
  ok(bin);
  EXPECT_EQ(engine_->ok("http.body", {{"id", bin["id"]}}), json({{"base64", "AAEC"}}));

  // The body stored last under an id wins.
  json same = request(s.http("/big?n=1&fill=a"));
  ok(same);
  same["url"] = s.http("/big?n=2&fill=b");
  ok(same);
  EXPECT_EQ(engine_->ok("http.body", {{"id", same["id"]}}), json({{"text", "bb"}}));

  e = engine_->error("http.saveBody", {{"id", same["id"]}, {"path", (out / "no-dir" / "f").string()}});
  EXPECT_EQ(e, json({{"code", "io"}, {"message", "No such file or directory (os error 2)"}}));
  EXPECT_EQ(engine_->error("http.saveBody", {{"id", same["id"]}})["message"], "missing string 'path'");
  EXPECT_EQ(engine_->error("http.body", json::object())["message"], "missing string 'id'");
}

TEST_F(HttpSend, BadParamsAnswerTheReadersMessage) {
  json e =
      engine_->error("http.send", {{"id", "x"}, {"projectId", "p"}, {"method", "GET"}, {"url", "http://127.0.0.1:1/"}});
  EXPECT_EQ(e, json({{"code", "invalid_params"}, {"message", "missing field `body`"}}));
  // The array form with the first twelve fields works.
  json arr = json::array({"arr-1",
                          "p",
                          "GET",
                          servers_->http("/echo"),
                          json::array(),
                          {{"kind", "none"}},
                          30000,
                          true,
                          10,
                          true,
                          nullptr,
                          nullptr});
  EXPECT_EQ(engine_->ok("http.send", arr)["ok"]["status"], 200);
}

}  // namespace

// Bodies past the largest body the cache keeps fail the send with kind
// "body", as received and once decoded; the engine goes on sending.
TEST_F(HttpSend, ResponseBodiesAreCapped) {
  const auto& s = *servers_;
  const std::string limit = "268435456";
  const std::string past = std::to_string((256 << 20) + (1 << 20));
  const std::pair<std::string, std::string> cases[] = {
      {s.http("/zeros?gzip=1&n=" + past), "decoded body is larger than " + limit + " bytes"},
      {s.http("/zeros?n=" + past), "response body is larger than " + limit + " bytes"},
  };
  for (const auto& [url, cause] : cases) {
    engine_->send(url, "http.send", request(url, {{"timeoutMs", 0}}));  // however slow the machine
    json a = engine_->answer(url, 120s);
    json e = a["ok"]["err"];
    EXPECT_EQ(e["kind"], "body") << a.dump().substr(0, 300);
    std::string message = e.value("message", "");
    EXPECT_EQ(message.rfind("Failed while reading the response body: ", 0), 0u) << message;
    EXPECT_NE(message.find(cause), std::string::npos) << message;
  }
  EXPECT_EQ(ok(request(s.http("/zeros?gzip=1&n=1048576")))["bodySize"], 1048576);
}

// Many sends to one host share a bounded number of connections; the rest
// wait their turn and are all answered.
TEST_F(HttpSend, ConnectionsPerHostAreCapped) {
  const auto& s = *servers_;
  const int sends = 200;
  for (int i = 0; i < sends; ++i) {
    json r = request(s.http("/slow?ms=300"));
    r["id"] = "many-" + std::to_string(i);
    engine_->send(i, "http.send", r);
  }
  for (int i = 0; i < sends; ++i) {
    json a = engine_->answer(i, 60s);
    EXPECT_EQ(a["ok"]["ok"]["status"], 200) << a.dump();
  }
  json stats = json::parse(ok(request(s.http("/conn-stats")))["bodyText"].get<std::string>());
  EXPECT_LE(stats["most"].get<int>(), 32) << stats;
  EXPECT_GT(stats["most"].get<int>(), 1) << stats;
}

// libcurl closes a connection it gives up while connecting by itself; the
// transport must not take that for a failure of its own, which would fail
// every other send in flight.
TEST_F(HttpSend, ASendCancelledWhileConnectingLeavesTheOthersRunning) {
  const auto& s = *servers_;
  ok(request(s.http("/echo")));
  // A listener whose accept queue is full: a connection to it stays pending.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(c);
  }
  const std::string stuck = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  for (int round = 0; round < 5; ++round) {
    json slow = request(s.http("/slow?ms=300"));
    engine_->send("slow", "http.send", slow);
    json pending = request(stuck);
    engine_->send("pending", "http.send", pending);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(engine_->ok("http.cancel", {{"id", pending["id"]}}), nullptr);
    EXPECT_EQ(engine_->answer("pending")["ok"]["err"]["kind"], "cancelled");
    json a = engine_->answer("slow", 10s);
    EXPECT_EQ(a["ok"]["ok"]["bodyText"], "slow done") << round << ": " << a;
  }
  EXPECT_EQ(ok(request(s.http("/echo")))["status"], 200);
  for (int c : queued) ::close(c);
  ::close(listener);
}

// The body is written to a fresh file renamed into place: a pipe or a link
// at the path is replaced, never written through; a NUL names no file.
TEST_F(HttpSend, SaveBodyReplacesTheFileItNames) {
  const auto& s = *servers_;
  TempDir out;
  json sent = request(s.http("/big?n=4&fill=z"));
  ok(sent);
  const std::string id = sent["id"];
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };

  std::filesystem::path fifo = out / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::path target = out / "target", link = out / "link";
  { std::ofstream(target) << "keep me"; }
  std::filesystem::create_symlink(target, link);
  for (const auto& path : {fifo, link}) {
    EXPECT_EQ(engine_->ok("http.saveBody", {{"id", id}, {"path", path.string()}}), nullptr) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << path;
    EXPECT_EQ(read(path), "zzzz") << path;
  }
  EXPECT_EQ(read(target), "keep me");

  std::string cut = (out / "short").string() + std::string("\0.bin", 5);
  EXPECT_EQ(engine_->error("http.saveBody", {{"id", id}, {"path", cut}}),
            json({{"code", "io"}, {"message", "Invalid argument (os error 22)"}}));
  EXPECT_FALSE(std::filesystem::exists(out / "short"));
}

TEST_F(HttpSend, CancelledSendsWhoseAnswerArrivesLateAreAnsweredOnce) {
  const auto& s = *servers_;
  ok(request(s.http("/echo")));
  // Each answer reaches the transport around the moment its send is
  // cancelled: before it, while the cancellation is on its way, or after.
  const std::vector<std::string> paths = {"/slow?ms=0",  "/slow?ms=1",     "/slow?ms=3",     "/slow?ms=10",
                                          "/slow?ms=30", "/slowbody?ms=0", "/slowbody?ms=5", "/slowbody?ms=30",
                                          "/echo",       "/big?n=2000000"};
  std::vector<json> ids;
  for (int round = 0; round < 3; ++round) {
    for (const auto& path : paths) {
      json req = request(s.http(path));
      engine_->send(req["id"], "http.send", req);
      if (round == 1) std::this_thread::sleep_for(2ms);
      engine_->send(req["id"].get<std::string>() + "-cancel", "http.cancel", {{"id", req["id"]}});
      ids.push_back(req["id"]);
    }
  }
  // Every send and every cancellation is answered exactly once.
  std::map<std::string, json> answers;
  while (answers.size() < ids.size() * 2) {
    auto line = engine_->read_line(30000ms);
    ASSERT_TRUE(line) << "answers missing: got " << answers.size() << " of " << ids.size() * 2;
    json v = json::parse(*line);
    if (v.contains("event")) continue;
    std::string id = v["id"].get<std::string>();
    ASSERT_TRUE(answers.emplace(id, v).second) << "answered twice: " << *line;
  }
  for (const auto& id : ids) {
    EXPECT_EQ(answers[id.get<std::string>() + "-cancel"]["ok"], nullptr) << id;
    const json& outcome = answers[id.get<std::string>()]["ok"];
    if (outcome.contains("err"))
      EXPECT_EQ(outcome["err"], json({{"kind", "cancelled"}, {"message", "Request cancelled"}})) << id;
    else
      EXPECT_EQ(outcome["ok"]["status"], 200) << outcome.dump().substr(0, 300);
  }
  // Nothing is answered twice, and the transport goes on sending.
  json after = request(s.http("/slow?ms=50"));
  engine_->send("after", "http.send", after);
  for (;;) {
    auto line = engine_->read_line(5000ms);
    ASSERT_TRUE(line) << "no answer for the send after the cancellations";
    json v = json::parse(*line);
    if (v.contains("event")) continue;
    ASSERT_EQ(v["id"], "after") << "answered late or twice: " << line->substr(0, 300);
    EXPECT_EQ(v["ok"]["ok"]["bodyText"], "slow done");
    break;
  }
}

TEST_F(HttpSend, ReusedTransfersCarryNothingOverFromTheLastSend) {
  const auto& s = *servers_;
  // One after the other, so each send takes the handle the last one gave back.
  struct Case {
    json extra;
    std::string method;
    std::string body;
  } cases[] = {
      {{{"method", "HEAD"}}, "HEAD", ""},
      {json::object(), "GET", ""},
      {{{"method", "POST"}, {"body", {{"kind", "text"}, {"text", "posted"}}}}, "POST", "posted"},
      {json::object(), "GET", ""},
      {{{"method", "DELETE"}}, "DELETE", ""},
      {{{"method", "PUT"}, {"body", {{"kind", "multipart"}, {"parts", {{{"name", "a"}, {"text", "1"}}}}}}},
       "PUT",
       "name=\"a\""},
      {{{"method", "HEAD"}}, "HEAD", ""},
      {json::object(), "GET", ""},
  };
  for (const auto& c : cases) {
    json r = ok(request(s.http("/echo"), c.extra));
    EXPECT_EQ(r["status"], 200) << c.method;
    if (c.method == "HEAD") {
      EXPECT_EQ(r["bodySize"], 0);
      continue;
    }
    json e = echo_of(r);
    EXPECT_EQ(e["method"], c.method);
    if (c.body.empty())
      EXPECT_EQ(e["body"], "") << c.method;
    else
      EXPECT_NE(e["body"].get<std::string>().find(c.body), std::string::npos) << c.method << " " << e["body"];
  }
}

// Bodies of a MiB and more are decoded and answered beside the other sends;
// what they answer is the same as for small ones.
TEST_F(HttpSend, LargeBodiesAreAnsweredLikeSmallOnes) {
  const auto& s = *servers_;
  json huge = request(s.http("/big?n=25000000&fill=h"));
  engine_->send("huge", "http.send", huge);
  json text = ok(request(s.http("/big?n=3000000&fill=q")));
  EXPECT_EQ(text["bodySize"], 3000000);
  EXPECT_EQ(text["truncated"], false);
  EXPECT_EQ(text["bodyText"], std::string(3000000, 'q'));
  json bin = ok(request(s.http("/big?n=1500000&fill=a&ct=application%2Foctet-stream")));
  std::string base64;
  for (int i = 0; i < 500000; ++i) base64 += "YWFh";  // "aaa"
  EXPECT_EQ(bin["bodyBase64"], base64);
  json gz = ok(request(s.http("/zeros?gzip=1&n=3145728")));
  EXPECT_EQ(gz["bodySize"], 3145728);
  EXPECT_EQ(gz["bodyText"], std::string(3145728, '\0'));

  json a = engine_->answer("huge");
  ASSERT_TRUE(a["ok"].contains("ok")) << a.dump().substr(0, 300);
  const json& r = a["ok"]["ok"];
  EXPECT_EQ(r["bodySize"], 25000000);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["bodyText"], std::string(2097152, 'h'));
  EXPECT_EQ(engine_->ok("http.body", {{"id", huge["id"]}})["text"].get<std::string>().size(), 25000000u);
}

// Starts the engine under a CPU affinity of `cpus` processors (the
// engine's thread counts follow its affinity), then restores this process's.
std::unique_ptr<Engine> engine_on_cpus(const std::filesystem::path& data,
                                       const std::map<std::string, std::optional<std::string>>& env, int cpus) {
  cpu_set_t before, pinned;
  EXPECT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  CPU_ZERO(&pinned);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &pinned), ++taken;
  EXPECT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
  auto engine = std::make_unique<Engine>(data, std::vector<std::string>{}, env);
  EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  return engine;
}

// The transport hands libcurl a capped number of transfers at once; the rest
// wait in its own queue. A send keeps its time limit wherever it waits (in
// libcurl for a connection to its host, or in that queue); a send waiting in
// the queue can be cancelled, and goes out once there is room.
TEST_F(HttpSend, SendsWaitingForRoomKeepTheirLimitsAndCanBeCancelled) {
  const auto& s = *servers_;
  // On two processors every send runs on the one transport, whose caps these
  // sends reach.
  engine_ = engine_on_cpus(data_, no_proxy_env(), 2);
  ok(request(s.http("/echo")));  // the engine is warm
  // 128 sends fill the cap; the host takes 32 connections at once, and each
  // holds its connection for 2 s.
  const int fill = 127;
  for (int i = 0; i < fill; ++i) {
    engine_->send("fill-" + std::to_string(i), "http.send", request(s.http("/slow?ms=2000"), {{"timeoutMs", 0}}));
    if (i == 99) engine_->send("for-a-connection", "http.send", request(s.http("/echo"), {{"timeoutMs", 300}}));
  }
  const auto started = std::chrono::steady_clock::now();
  engine_->send("queued", "http.send", request(s.http("/echo"), {{"timeoutMs", 300}}));
  json cancelled = request(s.http("/echo"), {{"timeoutMs", 0}});
  engine_->send("cancelled", "http.send", cancelled);
  engine_->send("waiting", "http.send", request(s.http("/echo"), {{"timeoutMs", 0}}));

  for (const char* id : {"for-a-connection", "queued"}) {
    json a = engine_->answer(id);
    EXPECT_EQ(a["ok"]["err"]["kind"], "timeout") << id << " " << a;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);  // the first connection frees at 2 s
  EXPECT_EQ(engine_->ok("http.cancel", {{"id", cancelled["id"]}}), nullptr);
  EXPECT_EQ(engine_->answer("cancelled")["ok"],
            json({{"err", {{"kind", "cancelled"}, {"message", "Request cancelled"}}}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);

  json waiting = engine_->answer("waiting", 60s);
  EXPECT_EQ(waiting["ok"]["ok"]["status"], 200) << waiting;
  for (int i = 0; i < fill; ++i) {
    json a = engine_->answer("fill-" + std::to_string(i), 60s);
    EXPECT_EQ(a["ok"]["ok"]["bodyText"], "slow done") << a.dump();
  }
}

// The names of the engine's threads.
std::multiset<std::string> thread_names(int pid) {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST_F(HttpSend, ManySendsAtOnceAreEachAnsweredCancelledOrTimedOut) {
  // Sixty sends at once: past the first few, they run on the other send
  // lanes, each a thread of its own, where there are processors for them.
  const auto& s = *servers_;
  ok(request(s.http("/echo")));
  enum class Kind { Done, Cancelled, TimedOut };
  std::vector<std::pair<json, Kind>> sends;
  for (int i = 0; i < 60; ++i) {
    Kind kind = i % 10 == 7 ? Kind::Cancelled : i % 10 == 5 ? Kind::TimedOut : Kind::Done;
    json req = kind == Kind::Done       ? request(s.http("/slow?ms=500"), {{"timeoutMs", 0}})
               : kind == Kind::TimedOut ? request(s.http("/slow?ms=3000"), {{"timeoutMs", 300}})
                                        : request(s.http("/slow?ms=3000"), {{"timeoutMs", 0}});
    engine_->send("many-" + std::to_string(i), "http.send", req);
    sends.emplace_back(std::move(req), kind);
  }
  const auto started = std::chrono::steady_clock::now();
  for (const auto& [req, kind] : sends)
    if (kind == Kind::Cancelled) EXPECT_EQ(engine_->ok("http.cancel", {{"id", req["id"]}}), nullptr);
  for (size_t i = 0; i < sends.size(); ++i) {
    json a = engine_->answer("many-" + std::to_string(i), 30s);
    switch (sends[i].second) {
      case Kind::Done: EXPECT_EQ(a["ok"]["ok"]["bodyText"], "slow done") << i << " " << a; break;
      case Kind::Cancelled:
        EXPECT_EQ(a["ok"], json({{"err", {{"kind", "cancelled"}, {"message", "Request cancelled"}}}})) << i;
        break;
      case Kind::TimedOut: EXPECT_EQ(a["ok"]["err"]["kind"], "timeout") << i << " " << a; break;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);  // none waited for the 3 s answers
  if (std::thread::hardware_concurrency() >= 4) EXPECT_GE(thread_names(engine_->pid()).count("velkin-send"), 1u);
  ok(request(s.http("/echo")));
}
