// The update service's pure parts: the manifest, version order, minisign
// signatures (with a key pair made here), the package and the atomic install
// of the program and its desktop module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/app_error.hpp"
#include "http/render.hpp"
#include "lib/minisign.hpp"
#include "lib/update_install.hpp"
#include "lib/update_manifest.hpp"
#include "lib/update_package.hpp"
#include "support/engine_process.hpp"
#include "support/minisign_signer.hpp"

using namespace velkin;
using velkin::test::MinisignSigner;
using velkin::test::TempDir;

namespace {

// Puts the code before the message, so a comparison covers both; an empty text means nothing was
// thrown.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.code + ": " + e.message;
  }
  return "";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view text,
                std::filesystem::perms perms = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  // Set explicitly after writing, because the mode of a newly created file depends on the
  // process's umask.
  std::filesystem::permissions(p, perms);
}

// The filler makes the file 4 + 5000 + 11 = 5015 bytes, which takes ten 512-byte tar blocks with
// the last one partly padded. Reading one block too few, or keeping the padding, would change the
// content. The module uses another letter and length, so the two can't be confused.
const std::string kProgram = std::string(
                                 "\x7f"
                                 "ELF",
                                 4) +
                             std::string(5000, 'p') + "new program";

const std::string kModule = std::string(
                                "\x7f"
                                "ELF",
                                4) +
                            std::string(3000, 'm') + "new desktop module";

// An installed tree under `top`: the program and its desktop module.
void write_release(const std::filesystem::path& top) {
  write_file(top / "bin" / "velkin", kProgram, std::filesystem::perms(0755));
  write_file(top / "lib" / "velkin" / "0.2.0" / "velkin-desktop.so", kModule);
}

void expect_release(const UpdateFiles& files) {
  EXPECT_EQ(files.program, kProgram);
  EXPECT_EQ(files.module_version, "0.2.0");
  EXPECT_EQ(files.module, kModule);
}

// A .tar.gz of `folder`'s entries made by the system's tar.
std::string make_tar_gz(const std::filesystem::path& folder, const std::string& entries,
                        const std::string& options = "") {
  // The archive is placed beside the folder, not in it, so tar never packs its own output. Packing
  // the same folder again overwrites the file, which is harmless as the bytes have been returned
  // by then.
  auto out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
  // `entries` is left unquoted so that the shell splits it: "a b" packs two top-level folders.
  std::string command = "tar " + options + " -czf '" + out.string() + "' -C '" + folder.string() + "' " + entries;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

}  // namespace

TEST(update_versions, order_by_precedence) {
  // The pairs cover the semantic versioning order: numbers compare as numbers (beta.2 before
  // beta.11, 0.1.9 before 0.1.10), a number comes before a word (alpha.1 before alpha.beta), fewer
  // parts come before more, and a pre-release comes before its release. The last pair also has a
  // leading v and a build suffix, which are accepted.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.5", "0.1.6"},
      {"0.1.5", "0.2.0"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.9", "0.1.10"},
      {"v0.1.5", "0.1.6+build.7"},
  };
  for (const auto& [lower, higher] : ascending) {
    auto a = parse_version(lower), b = parse_version(higher);
    ASSERT_TRUE(a && b) << lower << " " << higher;
    // Compared both ways round, so a comparison that answers the same sign whatever the order of
    // its arguments fails.
    EXPECT_LT(compare_versions(*a, *b), 0) << lower << " < " << higher;
    EXPECT_GT(compare_versions(*b, *a), 0) << higher << " > " << lower;
  }
  // Build suffixes take no part in the order, so two builds of one version are equal and neither
  // updates the other.
  EXPECT_EQ(compare_versions(*parse_version("1.2.3+a"), *parse_version("1.2.3+b")), 0);
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+", " 1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(update_manifest, reads_the_package_of_this_platform_when_newer) {
  json entry = {{"url", "https://dl.test/velkin-0.2.0.tar.gz"}, {"signature", "c2ln"}};
  json manifest = {{"version", "0.2.0"},
                   {"notes", "Faster tree"},
                   {"pub_date", "2026-01-01T00:00:00Z"},
                   {"platforms", {{"linux-x86_64", entry}, {"darwin-aarch64", {{"url", "x"}, {"signature", "y"}}}}}};
  // The manifest also names a package for another platform; the address and signature below show
  // that the linux-x86_64 entry was taken.
  auto update = read_update_manifest(manifest, "0.1.5");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.2.0");
  EXPECT_EQ(update->notes, "Faster tree");
  EXPECT_EQ(update->pub_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(update->url, "https://dl.test/velkin-0.2.0.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");

  // The package may also sit at the top.
  auto direct = read_update_manifest({{"version", "0.2.0"}, {"url", "https://dl.test/p"}, {"signature", "s"}}, "0.1.5");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->url, "https://dl.test/p");
  // Notes are optional: without them the text is empty, while a missing address or signature is an
  // error.
  EXPECT_EQ(direct->notes, "");
}

TEST(update_manifest, announces_nothing_unless_newer) {
  // The empty `platforms` object would be an error for a newer version. No error here means the
  // versions are compared before a package is looked for. 0.1.5-rc.1 counts as older because it is
  // a pre-release of the running version.
  for (const char* version : {"0.1.5", "0.1.4", "0.1.5-rc.1", "0.0.9"})
    EXPECT_FALSE(read_update_manifest({{"version", version}, {"platforms", json::object()}}, "0.1.5")) << version;
}

TEST(update_manifest, names_what_is_missing) {
  // The version is read first: the last two cases have no package either, yet the version is what
  // gets named. The package fields are required both under `platforms` and at the top of the
  // manifest.
  const std::pair<json, std::string> cases[] = {
      {{{"version", "0.2.0"}, {"platforms", {{"darwin-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
       "update: the platform `linux-x86_64` was not found in the response `platforms` object"},
      {{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
       "update: the `url` field was not set on the updater response"},
      {{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}},
       "update: the `signature` field was not set on the updater response"},
      {{{"version", "0.2.0"}, {"url", "u"}}, "update: the `signature` field was not set on the updater response"},
      {{{"notes", "n"}}, "update: the `version` field was not set on the updater response"},
      {{{"version", "two"}}, "update: the version `two` of the updater response is not valid"},
  };
  // The binding is captured under a new name because C++17 lambdas can't capture a structured
  // binding directly.
  for (const auto& [manifest, expected] : cases)
    EXPECT_EQ(failure_of([&m = manifest] { read_update_manifest(m, "0.1.5"); }), expected) << manifest.dump();
}

TEST(update_signature, accepts_the_signers_signature_and_refuses_the_rest) {
  MinisignSigner signer, other;
  const std::string data = "the package bytes";
  MinisignKey key = parse_minisign_public_key(signer.public_key());
  // The ids are compared as base64 so that a mismatch prints as readable text rather than raw
  // bytes.
  EXPECT_EQ(base64_encode(std::string(key.key_id.begin(), key.key_id.end())),
            base64_encode(std::string(signer.key_id.begin(), signer.key_id.end())));
  // minisign signs either a hash of the data or the data itself; both kinds have to pass for the
  // same key and bytes.
  EXPECT_NO_THROW(verify_minisign(key, signer.sign(data, true), data));
  EXPECT_NO_THROW(verify_minisign(key, signer.sign(data, false), data));

  // The comment is changed after signing. In minisign a second signature covers the first one and
  // the trusted comment, so the package's own signature still fits and the failure has to name the
  // comment.
  auto tampered = signer.sign_parts(data, true, "timestamp:1\tfile:velkin.tar.gz");
  tampered.trusted_comment = "timestamp:2\tfile:velkin.tar.gz";
  auto wrong_algorithm = signer.sign_parts(data, true, "t");
  wrong_algorithm.algorithm = "Ed";  // a hashed signature read as a plain one
  // A signature by the other key would not match the bytes either, but the key ids are compared
  // first, so the message can say which key is at fault. The last two fail before any
  // cryptography: one is not base64, the other has a comment line but no complete signature.
  const std::pair<std::string, std::string> refused[] = {
      {signer.sign("other bytes"), "update: the signature of the update package does not match"},
      {other.sign(data), "update: the update package was signed with another key"},
      {MinisignSigner::signature_file(tampered), "update: the trusted comment of the update signature does not match"},
      {MinisignSigner::signature_file(wrong_algorithm), "update: the signature of the update package does not match"},
      {"not base64!", "update: the update signature is not valid base64"},
      {base64_encode("untrusted comment: x\nAAAA\n"), "update: the update signature is not a minisign signature"},
  };
  for (const auto& [signature, expected] : refused)
    EXPECT_EQ(failure_of([&, &sig = signature] { verify_minisign(key, sig, data); }), expected) << signature;
}

TEST(update_signature, reads_only_minisign_public_keys) {
  MinisignSigner signer;
  EXPECT_EQ(signer.public_key().size(), 152u);
  // The last text has the right shape: a comment line and 42 bytes, the size of a 2-byte
  // algorithm, an 8-byte key id and a 32-byte key. It must be refused for its algorithm bytes, not
  // for its length. The check compares just the start of the message, so the reason after it may
  // vary.
  for (const std::string& bad : {std::string("%%%"), base64_encode("hello"),
                                 base64_encode("untrusted comment: k\n" + base64_encode(std::string(42, 'x')) + "\n")})
    EXPECT_EQ(failure_of([&] { parse_minisign_public_key(bad); }).rfind("update: the update public key", 0), 0u) << bad;
}

TEST(update_package, takes_the_program_and_desktop_module_from_the_one_top_folder) {
  TempDir dir;
  auto top = dir / "pkg" / "velkin-0.2.0";
  write_release(top);
  write_file(top / "share" / "velkin" / "cli" / "velkin.mjs", "// cli");
  expect_release(files_from_update_package(make_tar_gz(dir / "pkg", "velkin-0.2.0")));
  // Long paths (GNU long names and pax headers) are read too.
  write_release(dir / "long" / (std::string(120, 'v')));
  // At 120 characters the folder name exceeds the 100-byte name field of a tar header, so the full
  // path is kept in an extra record before the entry. The two formats store that record
  // differently, and a reader that skipped it would see a cut-off path.
  expect_release(files_from_update_package(make_tar_gz(dir / "long", std::string(120, 'v'))));
  expect_release(files_from_update_package(make_tar_gz(dir / "long", std::string(120, 'v'), "--format=pax")));
  // A leading "./" must not count as the top folder, or the program would not be found under it.
  expect_release(files_from_update_package(make_tar_gz(dir / "pkg", "./velkin-0.2.0")));
}

// None of these packages holds a desktop module, yet no message mentions one: the archive, its top
// folder and the program are checked first.
TEST(update_package, refuses_packages_outside_the_agreed_shape) {
  TempDir dir;
  write_file(dir / "two" / "a" / "bin" / "velkin", kProgram);
  write_file(dir / "two" / "b" / "README", "x");
  write_file(dir / "none" / "velkin-0.2.0" / "share" / "x", "x");
  write_file(dir / "text" / "velkin-0.2.0" / "bin" / "velkin", "#!/bin/sh\necho not a program\n");
  // Here `bin` itself becomes the top folder, which leaves just `velkin` below it, so the program
  // is not at the agreed path.
  write_file(dir / "flat" / "bin" / "velkin", kProgram);
  std::filesystem::create_directories(dir / "link" / "velkin-0.2.0" / "bin");
  // tar stores the link itself, not the file it points to. It is refused by its entry type, before
  // its content matters.
  std::filesystem::create_symlink("/bin/sh", dir / "link" / "velkin-0.2.0" / "bin" / "velkin");
  const std::pair<std::string, std::string> cases[] = {
      {make_tar_gz(dir / "two", "a b"), "update: the update package holds more than one top-level folder"},
      {make_tar_gz(dir / "none", "velkin-0.2.0"), "update: the update package holds no bin/velkin"},
      {make_tar_gz(dir / "text", "velkin-0.2.0"), "update: bin/velkin in the update package is not a program"},
      {make_tar_gz(dir / "flat", "bin"), "update: the update package holds no bin/velkin"},
      {make_tar_gz(dir / "link", "velkin-0.2.0"), "update: bin/velkin in the update package is not a regular file"},
      {"plain text", "update: the update package is not a complete gzip archive"},
  };
  for (const auto& [package, expected] : cases)
    EXPECT_EQ(failure_of([&p = package] { files_from_update_package(p); }), expected);
  // The package is cut in half, so decompression ends early. That is reported as an incomplete
  // archive, although the folder `a` has no module either.
  std::string good = make_tar_gz(dir / "two", "a");
  EXPECT_EQ(failure_of([&] { files_from_update_package(good.substr(0, good.size() / 2)); }),
            "update: the update package is not a complete gzip archive");
}

TEST(update_package, refuses_a_missing_or_misplaced_desktop_module) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string module_path;  // under the top folder; empty: none
    std::string module;
    std::string expected;
  };
  // The version folder is whatever stands between `lib/velkin/` and the file name. For "deep" that
  // is `0.2.0/x`, which is named in the message; for "flat" there is nothing between them, so the
  // file does not count as a module at all.
  const Case cases[] = {
      {"none", "", kModule, "update: the update package holds no lib/velkin/<version>/velkin-desktop.so"},
      {"text", "lib/velkin/0.2.0/velkin-desktop.so", "not a module",
       "update: the desktop module in the update package is not a program"},
      {"flat", "lib/velkin/velkin-desktop.so", kModule,
       "update: the update package holds no lib/velkin/<version>/velkin-desktop.so"},
      {"deep", "lib/velkin/0.2.0/x/velkin-desktop.so", kModule,
       "update: the desktop module's folder in the update package is not a version: 0.2.0/x"},
      {"space", "lib/velkin/0 2/velkin-desktop.so", kModule,
       "update: the desktop module's folder in the update package is not a version: 0 2"},
  };
  for (const auto& c : cases) {
    // A folder per case keeps the files of one package out of the next.
    auto top = dir / c.name / "velkin-0.2.0";
    write_file(top / "bin" / "velkin", kProgram, std::filesystem::perms(0755));
    if (!c.module_path.empty()) write_file(top / c.module_path, c.module);
    EXPECT_EQ(failure_of([&] { files_from_update_package(make_tar_gz(dir / c.name, "velkin-0.2.0")); }), c.expected)
        << c.name;
  }
  auto two = dir / "two" / "velkin-0.2.0";
  write_release(two);
  // Both modules are valid on their own and in valid version folders, so their number is the sole
  // reason to refuse.
  write_file(two / "lib" / "velkin" / "0.2.1" / "velkin-desktop.so", kModule);
  EXPECT_EQ(failure_of([&] { files_from_update_package(make_tar_gz(dir / "two", "velkin-0.2.0")); }),
            "update: the update package holds more than one desktop module");
}

TEST(update_install, replaces_the_program_in_one_step_and_keeps_its_permissions) {
  TempDir dir;
  auto target = dir / "bin" / "velkin";
  // 0751 is neither of the modes used elsewhere here, so finding it afterwards means it was copied
  // from the old program and is not a fixed default.
  write_file(target, "old program", std::filesystem::perms(0751));
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  replace_executable(target, kProgram);
  EXPECT_EQ(read_file(target), kProgram);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  size_t files = 0;
  // Adding the bool counts regular files; one means the temporary file was renamed and not copied.
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(update_install, leaves_everything_as_it_was_when_it_cannot_install) {
  TempDir dir;
  // The parent folder does not exist, and it is not created for the program: the install fails
  // instead.
  EXPECT_EQ(failure_of([&] {
              replace_executable(dir / "missing" / "velkin", kProgram);
            }).rfind("update: cannot install the update", 0),
            0u);
  // The target is a folder: the new file is written, the rename fails, nothing is left behind.
  std::filesystem::create_directories(dir / "bin" / "velkin");
  EXPECT_NE(failure_of([&] { replace_executable(dir / "bin" / "velkin", kProgram); }), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "bin" / "velkin"));
  // The folder standing in for the program is the sole entry, so the new file was removed after
  // the failed rename.
  auto entries = std::distance(std::filesystem::directory_iterator(dir / "bin"), std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST(update_install, puts_the_new_module_in_place_before_the_program_and_drops_the_old_one) {
  TempDir dir;
  auto exe = dir / "bin" / "velkin";
  write_file(exe, "old program", std::filesystem::perms(0755));
  write_file(dir / "lib" / "velkin" / "0.1.5" / "velkin-desktop.so", "old module");
  // The module goes first because a program without its matching module would be unusable if the
  // install stopped in between; a new module beside the old program does no harm and can be
  // removed again.
  install_update(exe, UpdateFiles{kProgram, "0.2.0", kModule});
  EXPECT_EQ(read_file(exe), kProgram);
  auto module = dir / "lib" / "velkin" / "0.2.0" / "velkin-desktop.so";
  EXPECT_EQ(read_file(module), kModule);
  // The module is loaded, not run, so it needs no execute permission.
  EXPECT_EQ(std::filesystem::status(module).permissions(), std::filesystem::perms(0644));
  std::vector<std::string> versions;
  for (const auto& e : std::filesystem::directory_iterator(dir / "lib" / "velkin"))
    versions.push_back(e.path().filename().string());
  // The list holds the new version alone: the 0.1.5 folder went once the program had been
  // replaced.
  EXPECT_EQ(versions, std::vector<std::string>{"0.2.0"});
}

TEST(update_install, a_program_that_cannot_be_replaced_leaves_the_working_version) {
  TempDir dir;
  // The program's place is a folder: its rename fails after the module is written.
  std::filesystem::create_directories(dir / "bin" / "velkin");
  write_file(dir / "lib" / "velkin" / "0.1.5" / "velkin-desktop.so", "old module");
  EXPECT_EQ(failure_of([&] {
              install_update(dir / "bin" / "velkin", UpdateFiles{kProgram, "0.2.0", kModule});
            }).rfind("update: cannot install the update", 0),
            0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "bin" / "velkin"));
  // The new module is taken back when the program can't be replaced. The old module survives
  // because old versions are dropped after the program's rename, so program and module still
  // belong together.
  EXPECT_FALSE(std::filesystem::exists(dir / "lib" / "velkin" / "0.2.0"));
  EXPECT_EQ(read_file(dir / "lib" / "velkin" / "0.1.5" / "velkin-desktop.so"), "old module");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "bin"), std::filesystem::directory_iterator()), 1);
}

TEST(update_install, knows_the_running_program) {
  // The running program here is the test binary itself. An absolute path keeps its meaning if the
  // working directory changes later.
  auto exe = running_executable();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(exe));
}
