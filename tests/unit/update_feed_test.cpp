// The update service and the issue-report post against a feed and an
// endpoint served on 127.0.0.1, with packages signed by a key made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/app_error.hpp"
#include "lib/feedback_post.hpp"
#include "lib/update_service.hpp"
#include "lib/web_fetch.hpp"
#include "support/engine_process.hpp"
#include "support/minisign_signer.hpp"
#include "support/node_server.hpp"

using namespace velkin;
using velkin::test::MinisignSigner;
using velkin::test::NodeServer;
using velkin::test::TempDir;

namespace {

// Gives the message without its code, or an empty text when nothing was thrown. Exceptions other
// than AppError pass through and fail the test.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.message;
  }
  return "";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The literal is split after \x7f because a hex escape takes as many hex digits as follow, and the
// E of ELF is one. The module below starts with the same four bytes, but its tail differs, so a
// mix-up of the two files would show.
const std::string kNewProgram = std::string(
                                    "\x7f"
                                    "ELF",
                                    4) +
                                "version 0.2.0";
const std::string kNewModule = std::string(
                                   "\x7f"
                                   "ELF",
                                   4) +
                               "desktop module 0.2.0";

// A feed folder served on 127.0.0.1 with a signed package of version 0.2.0.
struct Feed {
  // Members are destroyed in reverse order, so the server goes before the folder it serves.
  TempDir dir;
  MinisignSigner signer;
  std::string package;
  std::unique_ptr<NodeServer> server;
  int port = 0;

  Feed() {
    write_file(dir / "build" / "velkin-0.2.0" / "bin" / "velkin", kNewProgram);
    write_file(dir / "build" / "velkin-0.2.0" / "lib" / "velkin" / "0.2.0" / "velkin-desktop.so", kNewModule);
    write_file(dir / "build" / "velkin-0.2.0" / "share" / "velkin" / "README", "share");
    std::string command = "tar -czf '" + (dir / "site" / "velkin-0.2.0.tar.gz").string() + "' -C '" +
                          (dir / "build").string() + "' velkin-0.2.0";
    // tar does not create the folder of its output file, so `site` has to exist before the command
    // runs. The package is read back afterwards because signatures are made over its exact bytes.
    std::filesystem::create_directories(dir / "site");
    EXPECT_EQ(std::system(command.c_str()), 0);
    package = read_file(dir / "site" / "velkin-0.2.0.tar.gz");
    server = std::make_unique<NodeServer>("file_server.mjs", std::vector<std::string>{(dir / "site").string()});
    port = server->info()["port"].get<int>();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  void manifest(const json& m) const { write_file(dir / "site" / "download" / "latest.json", m.dump()); }

  // The signature is passed in rather than made here, so a test can offer the real package with a
  // signature that does not fit it. The address needs `port`, which is known once the server runs.
  json package_manifest(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "Faster and smaller"},
            {"pub_date", "2026-01-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url("/velkin-0.2.0.tar.gz")}, {"signature", signature}}}}}};
  }

  // The default of 0.1.5 is older than the 0.2.0 on offer, so an update is found unless a test
  // passes another current version. The key is the one of this feed's own signer.
  UpdateSettings settings(const std::string& current = "0.1.5") const {
    UpdateSettings s;
    s.endpoint = url("/download/latest.json");
    s.public_key = signer.public_key();
    s.current_version = current;
    return s;
  }

  // Returns the requests the server has noted, oldest first. The tests read the manifest request
  // at index 0 and the report post at the end, so this fetch must not appear in its own answer.
  json requests() const {
    WebRequest request;
    request.url = url("/requests");
    return json::parse(web_fetch(request).body);
  }
};

}  // namespace

TEST(update_feed, finds_installs_and_verifies_a_newer_version) {
  Feed feed;
  feed.manifest(feed.package_manifest("0.2.0", feed.signer.sign(feed.package)));
  auto update = check_for_update(feed.settings());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.2.0");
  EXPECT_EQ(update->notes, "Faster and smaller");
  // The feed is asked for JSON.
  EXPECT_EQ(feed.requests()[0]["accept"], "application/json");

  TempDir install;
  // The program sits in `bin` because the module's place is worked out from it:
  // `install/bin/velkin` leads to `install/lib/velkin/0.2.0`, a folder that does not exist before
  // the install.
  auto program = install / "bin" / "velkin";
  write_file(program, "old program");
  download_and_install(feed.settings(), *update, program);
  EXPECT_EQ(read_file(program), kNewProgram);
  EXPECT_EQ(read_file(install / "lib" / "velkin" / "0.2.0" / "velkin-desktop.so"), kNewModule);
}

// The first case has the right key but other bytes, the second the right bytes but another key;
// each must be told apart by its message.
TEST(update_feed, a_bad_signature_leaves_the_program_untouched) {
  Feed feed;
  MinisignSigner stranger;
  TempDir install;
  auto program = install / "bin" / "velkin";
  write_file(program, "old program");
  const std::pair<std::string, std::string> cases[] = {
      {feed.signer.sign("some other package"), "the signature of the update package does not match"},
      {stranger.sign(feed.package), "the update package was signed with another key"},
  };
  for (const auto& [signature, expected] : cases) {
    feed.manifest(feed.package_manifest("0.2.0", signature));
    auto update = check_for_update(feed.settings());
    // A bad signature does not stop the check itself: it is found during the install, once there
    // is a package to compare it with.
    ASSERT_TRUE(update);
    EXPECT_EQ(failure_of([&] { download_and_install(feed.settings(), *update, program); }), expected);
    EXPECT_EQ(read_file(program), "old program");
    // A single entry in `bin` means no half-written program was left beside the old one, and the
    // absent `lib` means the module was not written either.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(install / "bin"), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(std::filesystem::exists(install / "lib"));
  }
}

TEST(update_feed, reports_no_update_for_an_older_or_equal_version) {
  Feed feed;
  feed.manifest(feed.package_manifest("0.2.0", feed.signer.sign(feed.package)));
  // An equal version is no update, and 0.3.0 is already ahead of the offered 0.2.0; a feed can't
  // move a program backwards.
  EXPECT_FALSE(check_for_update(feed.settings("0.2.0")));
  EXPECT_FALSE(check_for_update(feed.settings("0.3.0")));
}

TEST(update_feed, names_the_failure) {
  Feed feed;
  feed.manifest({{"version", "0.2.0"}, {"platforms", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}}});
  EXPECT_EQ(failure_of([&] { check_for_update(feed.settings()); }),
            "the platform `linux-x86_64` was not found in the response `platforms` object");

  UpdateSettings missing = feed.settings();
  missing.endpoint = feed.url("/nothing/latest.json");
  EXPECT_EQ(failure_of([&] { check_for_update(missing); }), "the update feed answered with status 404");

  UpdateSettings none = feed.settings();
  none.endpoint = "";
  EXPECT_EQ(failure_of([&] { check_for_update(none); }), "no update feed is configured for this build");
  // Taken afresh so that the endpoint is set again and the key is the one thing missing.
  none = feed.settings();
  none.public_key = "";
  EXPECT_EQ(failure_of([&] { check_for_update(none); }), "no update signing key is configured for this build");

  UpdateSettings other_scheme = feed.settings();
  // A scheme that is not HTTP must fail with some message; the wording is left open.
  other_scheme.endpoint = "file:///etc/passwd";
  EXPECT_NE(failure_of([&] { check_for_update(other_scheme); }), "");
}

// The title carries the answer expected from the endpoint, a status of 400 followed by its JSON
// body. Such a status is returned to the caller like any other answer and is not thrown, so the
// field errors in the body can be read.
TEST(feedback_post, sends_the_fields_in_order_and_answers_the_status_and_body) {
  Feed feed;
  json args = {{"parts",
                {{{"name", "type"}, {"value", "bug"}},
                 {{"name", "title"}, {"value", "400 {\"fields\":{\"title\":\"Too short\"}}"}},
                 {{"name", "description"}, {"value", "It broke when I clicked"}},
                 {{"name", "screenshot"}, {"filename", "shot.png"}, {"type", "image/png"}, {"base64", "iVBORw0K"}},
                 {{"name", "version"}, {"value", "0.1.5"}},
                 {{"name", "os"}, {"value", "Linux"}},
                 {{"name", "source"}, {"value", "app"}},
                 {{"name", "lang"}, {"value", "en"}}}}};
  auto parts = read_feedback_parts(args);
  json answer = post_feedback(feed.url("/api/feedback"), parts);
  EXPECT_EQ(answer["status"], 400);
  EXPECT_EQ(json::parse(answer["body"].get<std::string>())["fields"]["title"], "Too short");
  json sent = feed.requests().back();
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["contentType"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  std::string body = sent["body"];
  // Each search starts where the last name was found, so a field sent out of order is not found
  // and stops the test. The quotes around the name keep a longer name from matching.
  size_t at = 0;
  for (const char* name : {"type", "title", "description", "screenshot", "version", "os", "source", "lang"}) {
    size_t next = body.find(std::string("name=\"") + name + "\"", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  // The file part arrives as decoded bytes, not as base64 text. Its first byte, 0x89, shows up as
  // C2 89, the UTF-8 form of U+0089, because the server hands the body back inside a JSON string.
  EXPECT_NE(body.find("filename=\"shot.png\"\r\nContent-Type: image/png\r\n\r\n\xC2\x89PNG"), std::string::npos);

  EXPECT_EQ(failure_of([&] { post_feedback("", parts); }), "no report endpoint is configured for this build");
  EXPECT_EQ(failure_of([&] {
              read_feedback_parts({{"parts", {{{"name", "x"}, {"base64", "%%"}, {"filename", "a"}, {"type", "b"}}}}});
            }),
            "invalid report: a file part is not valid base64");
  EXPECT_EQ(failure_of([&] { read_feedback_parts(json::object()); }), "invalid report: missing array 'parts'");
}
