// libcurl, libsecret, ICU, OpenSSL, zlib and Brotli are opened when first needed, not at start, and
// a library that cannot be opened gives an error, not a crash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/engine_process.hpp"
#include "support/ws_test_server.hpp"

using namespace velkin::test;

namespace {

std::string maps_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a file named `soname` (or `soname` plus a version, as the file the
// link points to is named) is mapped.
bool maps_library(const std::string& maps, const std::string& soname) {
  for (size_t at = maps.find("/" + soname); at != std::string::npos; at = maps.find("/" + soname, at + 1)) {
    const char next = at + 1 + soname.size() < maps.size() ? maps[at + 1 + soname.size()] : '\n';
    if (next == '\n' || next == '.') return true;
  }
  return false;
}

json send_request(const std::string& url) {
  return {{"id", "r1"}, {"projectId", "p"}, {"method", "GET"}, {"url", url}, {"body", {{"kind", "none"}}}};
}

// A folder whose `soname` is really zlib: found first through LD_LIBRARY_PATH,
// it opens but lacks every symbol the engine asks it for.
std::map<std::string, std::optional<std::string>> impostor(const TempDir& dir, const std::string& soname) {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  std::filesystem::create_symlink(std::filesystem::canonical(info.dli_fname), dir / soname);
  return {{"LD_LIBRARY_PATH", dir.path().string()}};
}

}  // namespace

TEST(LazyLibraries, OpenedOnFirstUse) {
  TempDir dir;
  Engine e(dir / "data");
  e.ok("app.info");
  const std::string at_start = maps_of(e.pid());
  for (const char* soname :
       {VELKIN_LIBCURL_SONAME, VELKIN_LIBSECRET_SONAME, VELKIN_ICUUC_SONAME, "libglib-2.0.so.0", VELKIN_LIBSSL_SONAME,
        VELKIN_LIBCRYPTO_SONAME, VELKIN_LIBZ_SONAME, VELKIN_LIBBROTLIDEC_SONAME})
    EXPECT_FALSE(maps_library(at_start, soname)) << soname << " is loaded before its first use";

  // Nothing listens on port 1: the send fails, but only after libcurl ran.
  json a = e.call("http.send", send_request("http://127.0.0.1:1/"));
  EXPECT_TRUE(a.contains("ok") && a["ok"].contains("err")) << a.dump();
  EXPECT_TRUE(maps_library(maps_of(e.pid()), VELKIN_LIBCURL_SONAME));
  EXPECT_EQ(e.finish(), 0);
}

// A secret needs libcrypto alone; a TLS WebSocket brings libssl, and both
// work as when linked.
TEST(LazyLibraries, OpenSslOpenedBySecretsAndTlsWebSockets) {
  WsTestServer server(true);
  TempDir dir;
  Engine e(dir / "data", {}, {{"SSL_CERT_FILE", server.cert_path()}});
  e.ok("secrets.set", {{"projectId", "p"}, {"ownerId", "o"}, {"key", "token"}, {"value", "s3cret"}});
  EXPECT_EQ(e.ok("secrets.list", {{"projectId", "p"}}).dump(), R"([{"key":"token","ownerId":"o","value":"s3cret"}])");
  std::string maps = maps_of(e.pid());
  EXPECT_TRUE(maps_library(maps, VELKIN_LIBCRYPTO_SONAME));
  EXPECT_FALSE(maps_library(maps, VELKIN_LIBSSL_SONAME)) << "libssl is loaded before a TLS connection";

  ASSERT_EQ(e.ok("ws.connect", {{"id", "t"}, {"url", server.url("/")}, {"verifyTls", true}}), nullptr);
  auto ws_event = [&] {
    return e.event([](const json& ev) { return ev.value("channel", "") == "ws" && ev.value("id", "") == "t"; });
  };
  EXPECT_EQ(ws_event().value("type", ""), "open");
  e.ok("ws.send", {{"id", "t"}, {"text", "secure"}});
  EXPECT_EQ(ws_event().value("data", ""), "secure");
  EXPECT_TRUE(maps_library(maps_of(e.pid()), VELKIN_LIBSSL_SONAME));
  EXPECT_EQ(e.finish(), 0);
}

TEST(LazyLibraries, MissingLibraryIsAnErrorNotACrash) {
  {
    TempDir dir, libs;
    Engine e(dir / "data", {}, impostor(libs, VELKIN_LIBCURL_SONAME));
    for (int i = 0; i < 2; ++i) {  // the second use fails the same way
      json a = e.call("http.send", send_request("http://127.0.0.1:1/"));
      ASSERT_TRUE(a.contains("ok") && a["ok"].contains("err")) << a.dump();
      EXPECT_EQ(a["ok"]["err"]["message"], "Internal error while sending request") << a.dump();
    }
    e.ok("app.info");
    EXPECT_EQ(e.finish(), 0);
  }
  {
    // The key store: the command line refuses to start without access to it.
    TempDir home, libs;
    auto env = impostor(libs, VELKIN_LIBSECRET_SONAME);
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["VELKIN_ENGINE_MODE"] = "stdio";
    ProcessResult r = run_velkin({"--secret-backend", "keychain"}, "", env);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("saved secrets are locked"), std::string::npos) << r.err;
  }
}
