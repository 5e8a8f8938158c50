// Runs inside a private D-Bus session with an unlocked gnome-keyring
// (tests/with-secret-service.sh).
#include <gtest/gtest.h>

#include "engine/app_state.hpp"
#include "store/keychain.hpp"
#include "store/secrets.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {
// A missing item makes delete_password() throw, which is swallowed here, so a test can clear an
// item first whether or not an earlier run left one.
void remove_item(const char* account) {
  try {
    keychain_entry(account).delete_password();
  } catch (const KeychainError&) {
  }
}
}  // namespace

TEST(Keychain, ItemReadWriteDelete) {
  auto e = keychain_entry("test-item");
  remove_item("test-item");
  try {
    // ADD_FAILURE() is reached only when nothing is thrown. The kind must be NoEntry, which tells
    // a missing item from other errors such as BadEncoding.
    e.get_password();
    ADD_FAILURE();
  } catch (const KeychainError& err) {
    EXPECT_EQ(err.kind, KeychainError::NoEntry);
  }
  e.set_password("one");
  EXPECT_EQ(e.get_password(), "one");
  // Storing again must replace the text under the same account.
  e.set_password("two");
  EXPECT_EQ(e.get_password(), "two");
  e.delete_password();
  // Deleting is not idempotent: the second delete must report NoEntry.
  try {
    e.delete_password();
    ADD_FAILURE();
  } catch (const KeychainError& err) {
    EXPECT_EQ(err.kind, KeychainError::NoEntry);
  }
}

TEST(Keychain, MasterKeyCreatedOnceAndMalformedKeptAsIs) {
  remove_item("master-key");
  // With no item stored, this call makes a key and stores its text; the next call must read that
  // key back, not make another.
  MasterKey k = keychain_master_key();
  EXPECT_EQ(keychain_master_key(), k);
  EXPECT_EQ(keychain_entry("master-key").get_password(), key_text(k));
  // One trailing line feed is enough to make the text malformed. The error must leave the item as
  // it was: a new key written over it would lose the old one.
  std::string with_newline = key_text(k) + "\n";
  keychain_entry("master-key").set_password(with_newline);
  try {
    keychain_master_key();
    ADD_FAILURE();
  } catch (const KeychainError& err) {
    EXPECT_EQ(err.kind, KeychainError::BadEncoding);
    EXPECT_EQ(err.message, "Data is not UTF-8 encoded");
  }
  EXPECT_EQ(keychain_entry("master-key").get_password(), with_newline);
  remove_item("master-key");
}

TEST(Keychain, CliGrant) {
  remove_item("cli-access");
  EXPECT_FALSE(cli_secret_access_granted());
  // The grant is an exact match: the marker with a space after it does not count.
  keychain_entry("cli-access").set_password(std::string(kCliAccessMarker) + " ");
  EXPECT_FALSE(cli_secret_access_granted());
  keychain_entry("cli-access").set_password(kCliAccessMarker);
  EXPECT_TRUE(cli_secret_access_granted());
  remove_item("cli-access");
}

TEST(Keychain, StdioEngineWithTheKeyStore) {
  TempDir dir;
  remove_item("cli-access");
  remove_item("master-key");
  // Without XDG_DATA_HOME the default data folder falls under HOME, here the temporary folder.
  std::map<std::string, std::optional<std::string>> env{{"HOME", dir.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
  // Not granted: status 5 before the store is opened.
  auto r = velkin::test::run_velkin({}, "", env);
  EXPECT_EQ(r.status, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / ".local/share/dev.velkin.app"));

  keychain_entry("cli-access").set_password(kCliAccessMarker);
  r = velkin::test::run_velkin({}, "{\"id\":1,\"method\":\"app.info\"}\n", env);
  EXPECT_EQ(r.status, 0) << r.err;
  json info = json::parse(r.out)["ok"];
  EXPECT_EQ(info["secretBackend"], "keychain");
  EXPECT_EQ(info["dataDir"], (dir / ".local/share/dev.velkin.app").string());
  // The first run made the key in the key store.
  EXPECT_NO_THROW(keychain_entry("master-key").get_password());

  // An unreadable key: status 5 with the key store line.
  keychain_entry("master-key").set_password("not a key");
  r = velkin::test::run_velkin({}, "", env);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(
      r.err,
      "velkin: couldn't read the Keychain key, so saved secrets aren't available. Run with --no-secrets, or check "
      "Keychain access.\n");

  // With --data-dir and no backend option the key store is not touched.
  r = velkin::test::run_velkin({"--data-dir", (dir / "other").string()}, "{\"id\":1,\"method\":\"app.info\"}\n", env);
  // The item still holds the text that made the previous run exit with 5, so a normal answer shows
  // it was not read.
  EXPECT_EQ(json::parse(r.out)["ok"]["secretBackend"], "memory");
  remove_item("cli-access");
  remove_item("master-key");
}

TEST(Keychain, FileBackendNeverConsultsTheKeyStore) {
  TempDir dir;
  // A valid key is stored before either open, so the label "file" shows that backend passing it
  // over.
  keychain_entry("master-key").set_password(key_text(new_master_key()));
  auto st = AppState::open(dir / "d", SecretBackend::File, nullptr);
  EXPECT_EQ(std::string(st->cipher.label()), "file");
  auto st2 = AppState::open(dir / "k", SecretBackend::Keychain, nullptr);
  EXPECT_EQ(std::string(st2->cipher.label()), "keychain");
  // The Keychain backend must leave no key file in the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "k" / "master.key"));
  remove_item("master-key");
}
