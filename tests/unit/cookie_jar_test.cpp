/*
 * Follows cookies from a Set-Cookie text to a Cookie header and to a project's row in the
 * database. parse_set_cookie() turns text into a Cookie, and CookieJar applies the domain, path,
 * Secure, HttpOnly and expiry rules at a time the caller passes in. The stored form writes a jar
 * as JSON that must read back to the same text. The last tests keep that JSON in a Store, where
 * the project has to exist before its jar can be saved. Listing, deleting and clearing take a
 * shared jar mutex, which a caller doing its own load, change and save must hold throughout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/cookie_jar.hpp"
#include "store/stored_jar.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {
// 2015-10-21T07:28:00Z
constexpr int64_t kOct2015 = 1445412480;
// The 123 ms past the full second show whether expiry counts from the second or the millisecond.
// With Max-Age=1 a cookie must end at 1700000001000, not at 1700000001123.
constexpr int64_t kNowMs = 1700000000123;  // 2023-11-14T22:13:20.123Z
constexpr int64_t kNowS = 1700000000;
}  // namespace

// A text needs a non-empty name before its first "=", or the result is nullopt; an empty value is
// accepted. Later "=" signs belong to the value, so "a=x=y" holds "x=y". Blanks around the pair
// go, blanks inside the value stay, and quotes are kept as part of it.
TEST(SetCookie, Parsing) {
  struct Case {
    std::string text;
    std::optional<Cookie> want;
  };
  auto cookie = [](std::string n, std::string v) {
    Cookie c;
    c.name = std::move(n);
    c.value = std::move(v);
    return c;
  };
  Case cases[] = {
      {"a=b", cookie("a", "b")},     {"  a = b c ; ", cookie("a", "b c")}, {"a=", cookie("a", "")},
      {"a=x=y", cookie("a", "x=y")}, {"a=\"q\"", cookie("a", "\"q\"")},    {"noequals", std::nullopt},
      {"=v", std::nullopt},          {" =v; Path=/", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_set_cookie(c.text), c.want) << c.text;

  auto full = parse_set_cookie(
      "sid=42; path=/api; DOMAIN=.Example.com; expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60; secure; HTTPONLY; "
      "SameSite=lax; Partitioned; Unknown=1");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, "/api");
  EXPECT_EQ(full->domain, ".Example.com");
  EXPECT_EQ(full->expires, kOct2015);
  EXPECT_EQ(full->max_age, 60);
  EXPECT_TRUE(full->secure && full->http_only && full->partitioned);
  EXPECT_EQ(full->same_site, SameSite::Lax);

  // Malformed attributes are ignored; the last good one wins.
  auto odd = parse_set_cookie("a=b; Max-Age=12x; Expires=not a date; Domain=; Path=; SameSite=Sometimes; Max-Age=-5");
  // A bad attribute neither fails the cookie nor undoes an earlier good value. Here 12x is skipped
  // and the later -5 is taken as 0, which means already expired. An empty Domain or Path leaves
  // the field unset.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->max_age, 0);
  EXPECT_FALSE(odd->expires || odd->domain || odd->path || odd->same_site);
  EXPECT_EQ(parse_set_cookie("a=b; Max-Age=7; Max-Age=bad")->max_age, 7);
}

TEST(SetCookie, WritingInAttributeOrder) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a=b", "a=b"},
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60; Domain=.example.com; Path=/p; Secure; SameSite=Strict; "
       "HttpOnly",
       "a=b; HttpOnly; SameSite=Strict; Secure; Path=/p; Domain=example.com; Max-Age=60; Expires=Wed, 21 Oct 2015 "
       "07:28:00 GMT"},
      // SameSite None without Secure is written secure; one leading dot goes.
      {"a=b; Domain=.example.com; SameSite=None", "a=b; SameSite=None; Secure; Domain=example.com"},
      {"a=b; Domain=..x.org", "a=b; Domain=.x.org"},
      {"a=b; Partitioned", "a=b; Partitioned; Secure"},
      {"a=b; SameSite=Lax; max-age=-1", "a=b; SameSite=Lax; Max-Age=0"},
      // Expires is converted to UTC and written in the fixed English form.
      {"a=b; expires=Sunday, 06-Nov-94 08:49:37 GMT", "a=b; Expires=Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_set_cookie(c.in);
    ASSERT_TRUE(parsed) << c.in;
    EXPECT_EQ(write_set_cookie(*parsed), c.out);
    // Each writing takes off one leading dot, so output that still has one is not stable: ..x.org
    // is written as .x.org, and a second round would give x.org. The other outputs must survive
    // being parsed and written again unchanged.
    if (c.out.find("Domain=.") == std::string::npos) {
      EXPECT_EQ(write_set_cookie(*parse_set_cookie(c.out)), c.out) << "stable";
    }
  }
}

// Different layouts of one date must give the same second, and fields need no padding. A two-digit
// year gets its century: 15 becomes 2015 here, and 94 becomes 1994 in the writing test. A day that
// does not exist (30 Feb), an hour of 24, a missing time or the year 1600 gives nullopt, not a
// rolled-over date.
TEST(CookieDates, ParseAndFormat) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", kOct2015},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", kOct2015},
      {"Wed Oct 21 07:28:00 2015", kOct2015},
      {"21 oct 2015 7:28:0", kOct2015},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
      {"Mon, 30 Feb 2015 00:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 GMT", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;

  EXPECT_EQ(format_cookie_date(kOct2015), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(format_cookie_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // One second before the epoch shows that days are split off by rounding down. Rounding toward
  // zero would leave day 0 with a time of -1 instead of 31 Dec at 23:59:59.
  EXPECT_EQ(format_cookie_date(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(format_rfc3339_seconds(kOct2015), "2015-10-21T07:28:00Z");
  EXPECT_EQ(format_response_expires(kOct2015), "2015-10-21 7:28:00.0 +00:00:00");
  EXPECT_EQ(format_response_expires(kOct2015 + 3 * 3600 + 5), "2015-10-21 10:28:05.0 +00:00:00");

  struct Rfc {
    std::string text;
    std::optional<int64_t> want;
  } rfc[] = {
      {"2015-10-21T07:28:00Z", kOct2015},         {"2015-10-21t07:28:00.999z", kOct2015},
      {"2015-10-21T09:28:00+02:00", kOct2015},    {"2015-10-21T02:28:00-05:00", kOct2015},
      {"2015-10-21T07:28:00", std::nullopt},      {"2015-13-21T07:28:00Z", std::nullopt},
      {"2015-10-21T07:28:00Zjunk", std::nullopt}, {"21 Oct 2015", std::nullopt},
  };
  // The offset is subtracted to reach UTC: 09:28 at +02:00 and 02:28 at -05:00 are both 07:28. A
  // fraction is cut off, so .999 does not round up. A text without an offset is refused, not taken
  // as UTC.
  for (const auto& c : rfc) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
}

// Each row stores one cookie from set_from and asks for the header that request would carry. An
// empty header means the cookie was refused, did not match or had expired. The default path of
// /a/b is /a, which covers /a and /a/x but not /ab, since a match has to end at a slash.
TEST(CookieJarMatching, StorageRulesAndMatching) {
  struct Case {
    std::string set_from;    // response URL
    std::string set_cookie;  // Set-Cookie value
    std::string request;     // later request URL
    std::string header;      // expected Cookie header text
  } cases[] = {
      // host-only cookies: exact host only
      {"http://example.com/a/b", "c=1", "http://example.com/a/x", "c=1"},
      {"http://example.com/a/b", "c=1", "http://www.example.com/a/x", ""},
      {"http://Example.COM/a/b", "c=1", "http://example.com/a", "c=1"},
      // default path: up to the last "/"
      {"http://example.com/a/b", "c=1", "http://example.com/", ""},
      {"http://example.com/a/b", "c=1", "http://example.com/ab", ""},
      {"http://example.com/a/b", "c=1", "http://example.com/a", "c=1"},
      {"http://example.com/a", "c=1", "http://example.com/zzz", "c=1"},
      // Path attribute; one that does not begin with "/" falls back to the default
      {"http://example.com/x", "c=1; Path=/docs", "http://example.com/docs/p?q=1", "c=1"},
      {"http://example.com/x", "c=1; Path=/docs", "http://example.com/docsx", ""},
      {"http://example.com/x/y", "c=1; Path=docs", "http://example.com/x/z", "c=1"},
      // domain cookies: the domain and its subdomains
      {"http://api.example.com/", "c=1; Domain=.EXAMPLE.com", "http://deep.www.example.com/", "c=1"},
      {"http://api.example.com/", "c=1; Domain=example.com", "http://example.com/", "c=1"},
      {"http://api.example.com/", "c=1; Domain=example.com", "http://badexample.com/", ""},
      // a Domain the response host does not match is rejected
      {"http://example.com/", "c=1; Domain=other.com", "http://other.com/", ""},
      {"http://example.com/", "c=1; Domain=www.example.com", "http://www.example.com/", ""},
      // IP addresses only match themselves
      {"http://10.0.0.1/", "c=1; Domain=0.0.1", "http://10.0.0.1/", ""},
      {"http://10.0.0.1/", "c=1", "http://10.0.0.1:8080/", "c=1"},
      // Secure: https and the loopback hosts only
      {"https://example.com/", "c=1; Secure", "http://example.com/", ""},
      {"https://example.com/", "c=1; Secure", "https://example.com/", "c=1"},
      {"http://127.0.0.1:9/", "c=1; Secure", "http://127.0.0.1:9/", "c=1"},
      {"http://127.8.9.1/", "c=1; Secure", "http://127.8.9.1/", "c=1"},
      {"http://localhost/", "c=1; Secure", "http://localhost:3000/", "c=1"},
      {"http://[::1]:9/", "c=1; Secure", "http://[::1]:9/", "c=1"},
      // HttpOnly only from and to http and https
      {"ws://example.com/", "c=1; HttpOnly", "http://example.com/", ""},
      {"http://example.com/", "c=1; HttpOnly", "ws://example.com/", ""},
      {"http://example.com/", "c=1", "ws://example.com/", "c=1"},
      // expiry: Max-Age before Expires; expired cookies are not sent
      {"http://example.com/", "c=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://example.com/", "c=1"},
      {"http://example.com/", "c=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://example.com/", ""},
      {"http://example.com/", "c=1; Max-Age=0", "http://example.com/", ""},
      {"http://example.com/", "c=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "http://example.com/", "c=1"},
      // userinfo, port, query and fragment do not get in the way
      {"http://u:p@example.com:81/a/b?x=/y#z", "c=1", "http://example.com/a/", "c=1"},
  };
  for (const auto& c : cases) {
    // A new jar per row keeps earlier cookies out of the expected header. The count is 1 even
    // where the domain is refused or the cookie has expired, so it tells how many values were
    // usable as cookies, not how many the jar now holds.
    CookieJar jar;
    EXPECT_EQ(jar.store_from_response(c.set_from, {c.set_cookie}, kNowMs), 1u);
    EXPECT_EQ(jar.cookie_header(c.request, kNowMs), c.header)
        << c.set_from << " | " << c.set_cookie << " | " << c.request;
  }
}

TEST(CookieJarMatching, ReplacingRemovingAndOrder) {
  CookieJar jar;
  // The default path from this URL is /app, where "a" lands. Four of the six values count: "bad"
  // has no "=", and "d" holds a control character. Both "a" values count, but they share domain,
  // path and name, so the jar ends up with three cookies.
  const std::string url = "https://example.com/app/page";
  EXPECT_EQ(
      jar.store_from_response(url, {"a=1", "b=2; Path=/app/page", "c=3; Path=/", "bad", "d=\x01", "a=10"}, kNowMs), 4u);
  // longer paths first; the later "a" replaced the first
  EXPECT_EQ(jar.matching(url, kNowMs),
            (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "10"}, {"c", "3"}}));
  EXPECT_EQ(jar.size(), 3u);
  // an already expired cookie removes the stored one with the same keys
  jar.store_from_response(url, {"a=x; Max-Age=0"}, kNowMs);
  EXPECT_EQ(jar.cookie_header(url, kNowMs), "b=2; c=3");
  EXPECT_EQ(jar.find("example.com", "/app", "a"), nullptr);
  // a cookie expires at its second: at or before the moment counts as expired
  jar.store_from_response(url, {"e=5; Max-Age=1"}, kNowMs);
  // Max-Age=1 counts from second 1700000000, so "e" ends at 1700000001: it is sent at
  // 1700000000999 ms and gone one millisecond later. "b" is absent because /app/page does not
  // cover /app/x.
  EXPECT_EQ(jar.cookie_header("https://example.com/app/x", kNowS * 1000 + 999), "e=5; c=3");
  EXPECT_EQ(jar.cookie_header("https://example.com/app/x", (kNowS + 1) * 1000), "c=3");
  // stored keys: host-only domain, derived path with its flag
  const StoredCookie* c = jar.find("example.com", "/", "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->domain_kind, CookieDomainKind::HostOnly);
  EXPECT_TRUE(c->path_from_attribute);
  EXPECT_FALSE(c->expires.has_value());
  EXPECT_TRUE(jar.remove("example.com", "/", "c"));
  EXPECT_FALSE(jar.remove("example.com", "/", "c"));
  EXPECT_FALSE(jar.store(*parse_set_cookie("z=1"), "not a url", kNowMs));
}

// Response records show what the server sent, not what a jar would keep. The date comes from
// Expires although Max-Age=5 would win in a jar, no default path is filled in, and SameSite=None
// does not add secure. Absent flags are left out, whereas a jar listing writes them as false.
TEST(CookieRecords, ResponseRecordsAndJson) {
  std::vector<CookieRecord> records = {
      response_cookie_record(*parse_set_cookie(
          "a=1; Domain=.ex.com; Path=/p; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=5; HttpOnly; Secure")),
      response_cookie_record(*parse_set_cookie("b=2; SameSite=None")),
  };
  EXPECT_EQ(
      cookies_to_json(records).dump(),
      R"([{"domain":"ex.com","expires":"2015-10-21 7:28:00.0 +00:00:00","httpOnly":true,"name":"a","path":"/p","secure":true,"value":"1"},{"name":"b","value":"2"}])");
  EXPECT_EQ(cookies_to_json({}).dump(), "[]");
}

TEST(CookieJarStoredForm, ExactTextAndRoundTrip) {
  CookieJar jar;
  // The cookies go in as sid, t, h, but the expected text has sid, h, t: ordered by domain and
  // then by path, not by insertion. Only sid named a Path, so only its path carries the flag true.
  jar.store_from_response("http://api.example.com/v1/users", {"sid=abc; HttpOnly; Path=/"}, kNowMs);
  jar.store_from_response("http://api.example.com/v1/users",
                          {"t=1; Domain=.example.com; SameSite=None; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}, kNowMs);
  jar.store_from_response("http://api.example.com/v1/users", {"h=2"}, kNowMs);
  const std::string want =
      "[\n"
      "  {\n"
      "    \"raw_cookie\": \"sid=abc; HttpOnly; Path=/\",\n"
      "    \"path\": [\n"
      "      \"/\",\n"
      "      true\n"
      "    ],\n"
      "    \"domain\": {\n"
      "      \"HostOnly\": \"api.example.com\"\n"
      "    },\n"
      "    \"expires\": \"SessionEnd\"\n"
      "  },\n"
      "  {\n"
      "    \"raw_cookie\": \"h=2\",\n"
      "    \"path\": [\n"
      "      \"/v1\",\n"
      "      false\n"
      "    ],\n"
      "    \"domain\": {\n"
      "      \"HostOnly\": \"api.example.com\"\n"
      "    },\n"
      "    \"expires\": \"SessionEnd\"\n"
      "  },\n"
      "  {\n"
      "    \"raw_cookie\": \"t=1; SameSite=None; Secure; Domain=example.com; Expires=Wed, 21 Oct 2037 07:28:00 GMT\",\n"
      "    \"path\": [\n"
      "      \"/v1\",\n"
      "      false\n"
      "    ],\n"
      "    \"domain\": {\n"
      "      \"Suffix\": \"example.com\"\n"
      "    },\n"
      "    \"expires\": {\n"
      "      \"AtUtc\": \"2037-10-21T07:28:00Z\"\n"
      "    }\n"
      "  }\n"
      "]\n";
  EXPECT_EQ(write_stored_jar(jar), want);
  EXPECT_EQ(write_stored_jar(read_stored_jar(want)), want);
  EXPECT_EQ(write_stored_jar(CookieJar()), "[]\n");

  // Members in any order, unknown members, the array form, the two domain
  // strings, offsets other than Z; a later element with the same keys wins.
  CookieJar loaded = read_stored_jar(R"([
    {"expires": {"AtUtc": "2030-01-01T02:00:00+02:00"}, "extra": 1, "domain": "NotPresent", "path": ["/", false], "raw_cookie": "x=1"},
    ["y=2", ["/p", true], "Empty", "SessionEnd"],
    ["x=3", ["/", false], "NotPresent", "SessionEnd"]
  ])");
  // Three elements leave two cookies: both x entries have the keys "", "/" and "x", so the array
  // form with value 3 replaces the object form. NotPresent and Empty share the empty domain as key
  // and differ in domain_kind.
  EXPECT_EQ(loaded.size(), 2u);
  ASSERT_NE(loaded.find("", "/", "x"), nullptr);
  EXPECT_EQ(loaded.find("", "/", "x")->cookie.value, "3");
  EXPECT_EQ(loaded.find("", "/p", "y")->domain_kind, CookieDomainKind::Empty);
  // Cookies without a domain never match a request.
  EXPECT_EQ(loaded.cookie_header("http://example.com/p", kNowMs), "");
  // The first x above was replaced together with its date, so the offset needs a jar of its own.
  // 02:00 at +02:00 is midnight UTC on 2030-01-01, or 1893456000.
  auto at = read_stored_jar(
      R"([{"raw_cookie":"x=1","path":["/",false],"domain":"NotPresent","expires":{"AtUtc":"2030-01-01T02:00:00+02:00"}}])");
  EXPECT_EQ(at.find("", "/", "x")->expires, 1893456000);
}

TEST(CookieJarStoredForm, CorruptTexts) {
  // One bad element fails the whole text, even if the JSON itself is well formed. Skipping such
  // elements instead would lose their cookies at the next save.
  const char* cases[] = {
      "",
      "{}",
      "[1]",
      R"([{"raw_cookie":"x=1","path":["/",false],"domain":"NotPresent"}])",
      R"([{"raw_cookie":"nope","path":["/",false],"domain":"NotPresent","expires":"SessionEnd"}])",
      R"([{"raw_cookie":"x=1","path":"/","domain":"NotPresent","expires":"SessionEnd"}])",
      R"([{"raw_cookie":"x=1","path":["/",false],"domain":"Elsewhere","expires":"SessionEnd"}])",
      R"([{"raw_cookie":"x=1","path":["/",false],"domain":{"HostOnly":"a","Suffix":"b"},"expires":"SessionEnd"}])",
      R"([{"raw_cookie":"x=1","path":["/",false],"domain":"NotPresent","expires":{"AtUtc":"tomorrow"}}])",
      R"([{"raw_cookie":"x=1","raw_cookie":"y=1","path":["/",false],"domain":"NotPresent","expires":"SessionEnd"}])",
      R"([["x=1",["/",false],"NotPresent"]])",
  };
  for (const char* text : cases) {
    try {
      read_stored_jar(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "cookies");
      EXPECT_EQ(e.message.rfind("corrupt cookie jar: ", 0), 0u) << e.message;
      EXPECT_GT(e.message.size(), std::string("corrupt cookie jar: ").size());
    }
  }
}

TEST(CookieJarStore, LoadSaveListDeleteClear) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with(
      [](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, sort, data) VALUES ('p', 'P', 0, '{}')"); });
  std::mutex jar_lock;
  // Reads the column directly, because load_cookie_jar() gives an empty jar for a missing row as
  // well as for an empty list. Here nullopt means there is no row.
  auto row = [&]() -> std::optional<std::string> {
    return store.with([](sqlite3* db) -> std::optional<std::string> {
      Stmt s(db, "SELECT jar FROM cookies WHERE project_id = 'p'");
      if (!s.step()) return std::nullopt;
      return s.column_text(0);
    });
  };

  EXPECT_TRUE(load_cookie_jar(store, "p").empty());
  EXPECT_TRUE(list_cookies(jar_lock, store, "p", kNowMs).empty());
  // Nothing matches, yet the delete saves the jar it loaded, so a project without a row has one
  // afterwards, holding an empty list.
  delete_cookie(jar_lock, store, "p", "", "/", "x");
  EXPECT_EQ(row(), "[]\n");

  CookieJar jar;
  // The end of "e" comes from Max-Age, not from its 2015 Expires: 1700000000 + 100000 =
  // 1700100000, listed below as 2023-11-16T02:00:00Z. "s" is a session cookie and is listed
  // without a date.
  jar.store_from_response("http://h.test/a/b",
                          {"s=1", "e=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=100000",
                           "old=3; Secure; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 GMT"},
                          kNowMs);
  save_cookie_jar(store, "p", jar);
  auto listed = cookies_to_json(list_cookies(jar_lock, store, "p", kNowMs));
  EXPECT_EQ(
      listed.dump(),
      R"([{"domain":"h.test","expires":"2023-11-16T02:00:00Z","httpOnly":false,"name":"e","path":"/a","secure":false,"value":"2"},)"
      R"({"domain":"h.test","expires":"2037-10-21T07:28:00Z","httpOnly":true,"name":"old","path":"/a","secure":true,"value":"3"},)"
      R"({"domain":"h.test","httpOnly":false,"name":"s","path":"/a","secure":false,"value":"1"}])");
  // Expired cookies are left out of the list but stay stored.
  auto later = list_cookies(jar_lock, store, "p", (kNowS + 100000) * 1000);
  EXPECT_EQ(later.size(), 2u);
  EXPECT_EQ(load_cookie_jar(store, "p").size(), 3u);

  delete_cookie(jar_lock, store, "p", "", "/a", "s");  // empty domain: nothing removed
  EXPECT_EQ(load_cookie_jar(store, "p").size(), 3u);
  delete_cookie(jar_lock, store, "p", "h.test", "/a", "s");
  EXPECT_EQ(load_cookie_jar(store, "p").size(), 2u);

  // A corrupt row fails loading, listing and deleting, and is kept; clearing works.
  store.with(
      [](sqlite3* db) { exec_batch(db, "UPDATE cookies SET jar = '{\"not\": \"a jar\"}' WHERE project_id = 'p'"); });
  for (auto f : {std::function<void()>([&] { list_cookies(jar_lock, store, "p", kNowMs); }),
                 std::function<void()>([&] { delete_cookie(jar_lock, store, "p", "h.test", "/a", "e"); })}) {
    try {
      f();
      ADD_FAILURE() << "corrupt jar accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "cookies");
    }
  }
  // A delete must not write once its load has failed, or the unreadable text would be lost under a
  // new jar.
  EXPECT_EQ(row(), "{\"not\": \"a jar\"}");
  clear_cookies(jar_lock, store, "p");
  // Clearing removes the row instead of writing an empty list, and it has to work without a
  // readable jar. The second call finds nothing to remove and must not throw.
  EXPECT_EQ(row(), std::nullopt);
  clear_cookies(jar_lock, store, "p");

  // Saving for a project that has no row fails on the foreign key.
  try {
    save_cookie_jar(store, "nobody", CookieJar());
    ADD_FAILURE() << "saved without a project";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "db");
    EXPECT_NE(e.message.find("FOREIGN KEY"), std::string::npos) << e.message;
  }
}

TEST(CookieJarStore, ClearWaitsForTheJarLock) {
  TempDir dir;
  Store store(dir / "velkin.db", Store::open(dir / "velkin.db"));
  store.with(
      [](sqlite3* db) { exec_batch(db, "INSERT INTO projects (id, name, sort, data) VALUES ('p', 'P', 0, '{}')"); });
  std::mutex jar_lock;
  std::atomic<bool> cleared{false};
  // Declared outside the locked block so that join() runs after the lock is released. Joining
  // inside would deadlock: the thread waits for jar_lock while this one waits for the thread.
  std::thread clearer;
  {
    // A send in the middle of its load-change-save holds the lock.
    std::lock_guard<std::mutex> send(jar_lock);
    CookieJar jar = load_cookie_jar(store, "p");
    clearer = std::thread([&] {
      clear_cookies(jar_lock, store, "p");
      cleared = true;
    });
    // Gives the thread time to reach the lock. A slow start cannot fail the check, since cleared
    // is then still false. Without the lock, the save below would bring cookies back after the
    // clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load());
    jar.store_from_response("http://h.test/", {"a=1"}, kNowMs);
    save_cookie_jar(store, "p", jar);
  }
  clearer.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_TRUE(load_cookie_jar(store, "p").empty());
}
