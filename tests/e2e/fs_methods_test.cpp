// The fs methods through the stdio engine: params, order of checks, answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/engine_process.hpp"

using namespace velkin::test;
namespace fs = std::filesystem;

namespace {
// Missing parent folders are made first, since an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends and the engine can read it
// at once.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Builds the whole error object, so a comparison fails on an extra field as well as on a wrong
// code or message.
json err(const std::string& code, const std::string& message) { return json{{"code", code}, {"message", message}}; }
// lstat examines a link itself and not its target, which is how a test can tell that a link has
// become a regular file. A path that cannot be examined gives 0, which matches no file type.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}
}  // namespace

TEST(FsMethods, ReadAndWriteText) {
  TempDir tmp;
  Engine e(tmp / "data");
  put(tmp / "abc.txt", "abc");
  put(tmp / "empty.txt", "");
  // A lone 0xFF byte cannot occur in UTF-8, so this file exists and has a length but does not
  // decode as text.
  put(tmp / "bad.txt", "\xFF");
  std::string abc = (tmp / "abc.txt").string();

  EXPECT_EQ(e.ok("fs.readText", json{{"path", abc}}), "abc");
  // None of these counts as a limit: a negative number, a fraction, a string and null are ignored
  // rather than refused, and the file comes back whole.
  for (json max : {json(-1), json(1.5), json("2"), json(nullptr)})
    EXPECT_EQ(e.ok("fs.readText", json{{"path", abc}, {"maxBytes", max}}), "abc") << max;
  // Zero is a real limit, unlike the values above: 3 bytes are more than 0, and the message gives
  // both numbers.
  EXPECT_EQ(e.error("fs.readText", json{{"path", abc}, {"maxBytes", 0}}),
            err("too_large", "file is 3 bytes, limit is 0"));
  // An empty file passes the same limit, since a file is refused for being larger than the limit
  // and not for reaching it.
  EXPECT_EQ(e.ok("fs.readText", json{{"path", (tmp / "empty.txt").string()}, {"maxBytes", 0}}), "");
  EXPECT_EQ(e.error("fs.readText", json{{"path", (tmp / "bad.txt").string()}}),
            err("io", "stream did not contain valid UTF-8"));
  EXPECT_EQ(e.error("fs.readText", json{{"path", (tmp / "none").string()}}),
            err("io", "No such file or directory (os error 2)"));
  // A NUL ends no name early: the file before it is not the one named.
  std::string cut = abc + std::string("\0.json", 6);
  // The explicit length 6 keeps the NUL that a plain literal would stop at. A name cut there would
  // make this read answer "abc" and the write below replace abc.txt.
  EXPECT_EQ(e.error("fs.readText", json{{"path", cut}}), err("io", "Invalid argument (os error 22)"));
  EXPECT_EQ(e.error("fs.writeText", json{{"path", cut}, {"text", "x"}}), err("io", "Invalid argument (os error 22)"));
  EXPECT_EQ(e.ok("fs.readText", json{{"path", abc}}), "abc");
  EXPECT_EQ(e.error("fs.readText", json{{"maxBytes", 5}}), err("invalid_params", "missing string 'path'"));
  EXPECT_EQ(e.error("fs.readText", json{{"path", 5}}), err("invalid_params", "missing string 'path'"));

  fs::path out = tmp / "new" / "folders" / "export.json";
  EXPECT_EQ(e.error("fs.writeText", json{{"text", "x"}}), err("invalid_params", "missing string 'path'"));
  EXPECT_EQ(e.error("fs.writeText", json{{"path", out.string()}}), err("invalid_params", "missing string 'text'"));
  // Checked after both refused writes: a write that made its folders before checking its params
  // would have left this one behind.
  EXPECT_FALSE(fs::exists(tmp / "new"));
  EXPECT_EQ(e.ok("fs.writeText", json{{"path", out.string()}, {"text", "{\"a\": \"é\"}\n"}}), nullptr);
  EXPECT_EQ(e.ok("fs.readText", json{{"path", out.string()}}), "{\"a\": \"é\"}\n");
  // One entry means the write left nothing beside its target, such as a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

TEST(FsMethods, ScanRepo) {
  TempDir tmp;
  Engine e(tmp / "data");
  fs::path r = tmp / "repo";
  put(r / "a.ts", "a");
  put(r / "b.js", "b");
  put(r / "c.json", "{}");
  put(r / ".env", "SECRET_KEY=hunter2\n");
  // The value in .env comes back blanked, with its key and newline kept. Files are listed by path
  // and not in the order they were made.
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", r.string()}}),
            (json{{"files", json::array({json{{"path", ".env"}, {"text", "SECRET_KEY=\n"}},
                                         json{{"path", "a.ts"}, {"text", "a"}}, json{{"path", "b.js"}, {"text", "b"}},
                                         json{{"path", "c.json"}, {"text", "{}"}}})},
                  {"skipped", 0}}));
  // Only a.ts and b.js hold 1 byte; .env and c.json are larger, so both count as skipped. The
  // large .env comes first in path order yet takes none of the 2 places, or b.js would be missing.
  json limited = e.ok("fs.scanRepo", json{{"root", r.string()}, {"maxFiles", 2}, {"maxFileBytes", 1}});
  EXPECT_EQ(limited["files"].size(), 2u);
  EXPECT_EQ(limited["skipped"], 2);
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", r.string()}, {"maxFiles", -1}, {"maxFileBytes", 0.5}})["files"].size(),
            4u);
  // A root that does not exist is no error: it gives an empty list and counts as one skipped
  // entry. A root with a NUL in it, below, is answered the same way instead of being cut to the
  // real folder.
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", (tmp / "none").string()}}),
            (json{{"files", json::array()}, {"skipped", 1}}));
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", r.string() + std::string("\0/x", 3)}}),
            (json{{"files", json::array()}, {"skipped", 1}}));
  EXPECT_EQ(e.error("fs.scanRepo", json::object()), err("invalid_params", "missing string 'root'"));

  // Paged: pages of at most pageBytes of text, each pointing at the next.
  json first = e.ok("fs.scanRepo", json{{"root", r.string()}, {"pageBytes", 12}});
  // The blanked .env text is 11 characters and a newline, exactly 12 bytes, so the single byte of
  // a.ts has to wait for the next page.
  EXPECT_EQ(first, (json{{"files", json::array({json{{"path", ".env"}, {"text", "SECRET_KEY=\n"}}})},
                         {"skipped", 0},
                         {"next", "1:1"}}));
  // The three remaining texts are 1 + 1 + 2 = 4 bytes and just fit. The last page has no "next",
  // which is how a caller knows to stop.
  json rest = e.ok("fs.scanRepo", json{{"root", r.string()}, {"pageBytes", 4}, {"cursor", "1:1"}});
  EXPECT_EQ(rest,
            (json{{"files", json::array({json{{"path", "a.ts"}, {"text", "a"}}, json{{"path", "b.js"}, {"text", "b"}},
                                         json{{"path", "c.json"}, {"text", "{}"}}})},
                  {"skipped", 0}}));
  // A cursor alone pages with the default size; the file limit counts earlier pages.
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", r.string()}, {"cursor", "1:1"}, {"maxFiles", 2}}),
            (json{{"files", json::array({json{{"path", "a.ts"}, {"text", "a"}}})}, {"skipped", 2}}));
  // pageBytes 0 and a null cursor leave the answer whole.
  EXPECT_EQ(e.ok("fs.scanRepo", json{{"root", r.string()}, {"pageBytes", 0}, {"cursor", nullptr}})["files"].size(), 4u);
  // A wrong type, an unreadable string and a pair that is not accepted all get the same message.
  for (const json& bad : {json("x"), json("2:3"), json(5), json::array()})
    EXPECT_EQ(e.error("fs.scanRepo", json{{"root", r.string()}, {"cursor", bad}}),
              err("invalid_params", "invalid cursor"))
        << bad;
}

TEST(FsMethods, ReadAndWriteTrees) {
  TempDir tmp;
  Engine e(tmp / "data");
  fs::path d = tmp / "sync";
  std::string dir = d.string();

  EXPECT_EQ(e.ok("fs.readTree", json{{"dir", (tmp / "none").string()}}), (json{{"files", json::array()}}));
  EXPECT_EQ(e.error("fs.readTree", nullptr), err("invalid_params", "missing string 'dir'"));
  put(tmp / "t.yaml", "t");
  // t.yaml lies directly in the folder before the NUL, so an empty answer shows that the name was
  // not cut there. Reading treats such a folder as absent, while writing to it below is an error.
  EXPECT_EQ(e.ok("fs.readTree", json{{"dir", tmp.path().string() + std::string("\0/x", 3)}}),
            (json{{"files", json::array()}}));
  EXPECT_EQ(e.error("fs.writeTree", json{{"dir", tmp.path().string() + std::string("\0/x", 3)},
                                         {"files", json::array({json::array({"t.yaml", "x"})})}}),
            err("io", "Invalid argument (os error 22)"));
  EXPECT_EQ(e.ok("fs.readText", json{{"path", (tmp / "t.yaml").string()}}), "t");

  // files is read first, then prune, then dir.
  EXPECT_EQ(e.error("fs.writeTree", json::object()), err("invalid_params", "invalid type: null, expected a sequence"));
  // dir is missing here too, but the faulty entry is reported because the entries are decoded
  // first.
  EXPECT_EQ(e.error("fs.writeTree", json{{"files", json::array({json{{"path", "a.yaml"}}})}}),
            err("invalid_params", "missing field `text`"));
  EXPECT_EQ(e.error("fs.writeTree", json{{"files", json::array()}}), err("invalid_params", "missing string 'dir'"));

  // An entry may be an object or a [path, text] pair, and one list may mix both. readTree answers
  // with objects, ordered by path.
  json files = json::array({json{{"path", "velkin.yaml"}, {"text", "format: velkin-sync\n"}},
                            json::array({"environments/dev.yaml", "name: dev\n"})});
  EXPECT_EQ(e.ok("fs.writeTree", json{{"dir", dir}, {"files", files}}), nullptr);
  EXPECT_EQ(e.ok("fs.readTree", json{{"dir", dir}}),
            (json{{"files", json::array({json{{"path", "environments/dev.yaml"}, {"text", "name: dev\n"}},
                                         json{{"path", "velkin.yaml"}, {"text", "format: velkin-sync\n"}}})}}));

  json only_root = json::array({json{{"path", "velkin.yaml"}, {"text", "v"}}});
  // Only the boolean true prunes. Reading "true" or 1 as consent would delete files the caller did
  // not clearly ask to remove.
  for (json prune : {json("true"), json(1), json(false)}) {
    e.ok("fs.writeTree", json{{"dir", dir}, {"files", only_root}, {"prune", prune}});
    EXPECT_TRUE(fs::exists(d / "environments" / "dev.yaml")) << prune;
  }
  e.ok("fs.writeTree", json{{"dir", dir}, {"files", only_root}, {"prune", true}});
  EXPECT_FALSE(fs::exists(d / "environments" / "dev.yaml"));

  EXPECT_EQ(e.error("fs.writeTree", json{{"dir", dir}, {"files", json::array({json::array({"../x.yaml", "x"})})}}),
            err("invalid_params", "invalid relative path '../x.yaml'"));
}

// Pipes and devices are refused unread, so no file call waits for a writer,
// and waiting readers never hold up the other requests.
TEST(FsMethods, ReadTextRefusesWhatIsNotARegularFile) {
  TempDir tmp;
  Engine e(tmp / "data");
  fs::path fifo = tmp / "fifo";
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<fs::path, json> cases[] = {
      {fifo, err("io", "not a regular file")},
      {"/dev/zero", err("io", "not a regular file")},
      {tmp.path(), err("io", "Is a directory (os error 21)")},
  };
  for (const auto& [path, answer] : cases)
    EXPECT_EQ(e.error("fs.readText", json{{"path", path.string()}}), answer) << path;

  auto started = std::chrono::steady_clock::now();
  // send does not wait, so all 32 reads are outstanding when app.info is asked. Their ids, 0 to
  // 31, are used below to collect the answers.
  for (int i = 0; i < 32; ++i) e.send(i, "fs.readText", json{{"path", fifo.string()}});
  EXPECT_EQ(e.ok("app.info")["version"], "0.1.5");
  for (int i = 0; i < 32; ++i) EXPECT_EQ(e.answer(i)["error"], err("io", "not a regular file"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The largest limit is no limit, not one that wraps to nothing.
  put(tmp / "abc.txt", "abc");
  // A limit computed as maxBytes + 1 would overflow to 0 here and turn the 3-byte file away or cut
  // it.
  EXPECT_EQ(e.ok("fs.readText", json{{"path", (tmp / "abc.txt").string()}, {"maxBytes", UINT64_MAX}}), "abc");
}

// A replaced file keeps its permissions; a link at the target is replaced,
// and what it leads to stays as it was.
TEST(FsMethods, WriteTextKeepsModesAndReplacesLinks) {
  TempDir tmp;
  Engine e(tmp / "data");
  // The name uses the decimal value of the mode, so 0600 gives "m384"; it only has to differ for
  // each mode.
  for (mode_t mode : {0600, 0640, 0755}) {
    fs::path p = tmp / ("m" + std::to_string(mode));
    put(p, "old");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    EXPECT_EQ(e.ok("fs.writeText", json{{"path", p.string()}, {"text", "new"}}), nullptr);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(mode_of(p) & 07777, mode) << p;
    EXPECT_EQ(e.ok("fs.readText", json{{"path", p.string()}}), "new");
  }
  fs::path target = tmp / "target.txt", link = tmp / "link.txt";
  put(target, "kept");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::create_symlink(target, link);
  e.ok("fs.writeText", json{{"path", link.string()}, {"text", "written"}});
  EXPECT_TRUE(S_ISREG(mode_of(link)));
  // The new file takes the mode of the file the link led to, not the mode of the link itself.
  EXPECT_EQ(mode_of(link) & 07777, 0600u);
  EXPECT_EQ(e.ok("fs.readText", json{{"path", target.string()}}), "kept");
  EXPECT_EQ(e.ok("fs.readText", json{{"path", link.string()}}), "written");
}
