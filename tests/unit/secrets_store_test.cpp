/*
 * Checks how secrets are kept, from the bottom up: making and rereading the master key, encrypting
 * with it, opening the SQLite store, and AppState::open, which joins key and store. Tests that
 * touch the disk work in a TempDir of their own. Expected failures arrive as AppError, whose code
 * ("secret", "io" or "db") tells the kind of fault. Schema checks read sqlite_master through
 * Store::with or a raw handle, and raw handles are closed before Store::open meets the same file.
 * A last test covers time formatting at its limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/app_state.hpp"
#include "base/clock.hpp"
#include "store/secrets.hpp"
#include "store/store.hpp"
#include "support/engine_process.hpp"

using namespace velkin;
using velkin::test::TempDir;

namespace {
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string, not as an error.
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it. Earlier contents are replaced.
void write_file(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::vector<std::string> names(sqlite3* db, const char* type) {
  std::vector<std::string> out;
  // SQLite's own objects, such as the automatic indexes behind primary keys, are left out, and
  // sorting lets callers compare with a fixed list.
  Stmt s(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  s.bind(1, type);
  while (s.step()) out.push_back(s.column_text(0));
  return out;
}
int64_t user_version(sqlite3* db) {
  Stmt s(db, "PRAGMA user_version");
  s.step();
  return s.column_i64(0);
}
}  // namespace

// The 64 hex digits are two halves of 32, each shaped like a version 4 UUID. Within a half, digit
// 12 is the version, 4, and digit 16 holds the variant bits 10xx, so it is 8, 9, a or b. The
// second half starts at 32, which puts its digits at 44 and 48.
TEST(MasterKey, NewKeysCarryTheUuidBits) {
  // Repeated because a purely random digit would pass the variant check by chance one time in
  // four.
  for (int i = 0; i < 50; ++i) {
    std::string t = key_text(new_master_key());
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t[12], '4');
    EXPECT_EQ(t[44], '4');
    EXPECT_NE(std::string("89ab").find(t[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(t[48]), std::string::npos);
  }
}

TEST(MasterKey, KeyFileCreatedPrivateAndReread) {
  TempDir dir;
  auto path = dir / "master.key";
  // No file exists yet, so this call makes one. The later call on the same path must return the
  // same key, or values encrypted before a restart could not be read again.
  MasterKey k = file_master_key(path);
  std::string text = read_file(path);
  EXPECT_EQ(text, key_text(k));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_master_key(path), k);
  // no stray temporary files
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(MasterKey, KeyFileContents) {
  TempDir dir;
  auto path = dir / "master.key";
  std::string hex = key_text(new_master_key());
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  // Blanks around the key are trimmed, the Unicode em space (e2 80 83) included, and upper case
  // digits are read as their lower case equals.
  for (const std::string& ok : {hex + "\n", "  " + hex + " \t", upper, "\xe2\x80\x83" + hex}) {
    write_file(path, ok);
    EXPECT_EQ(key_text(file_master_key(path)), hex);
  }
  // In turn: no digits, 63 digits, 65 digits, and the right length with letters that are not hex.
  // The file must stay as it was, because a fresh key could not decrypt what the old one
  // encrypted.
  for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", std::string(64, 'g')}) {
    write_file(path, bad);
    try {
      file_master_key(path);
      ADD_FAILURE() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "secret");
      EXPECT_EQ(e.message, "master.key is corrupt");
    }
    EXPECT_EQ(read_file(path), bad);  // never rewritten
  }
  // Bytes that are not UTF-8 count as a reading failure, "io", and not as a corrupt key.
  write_file(path, "\xff\xfe");
  try {
    file_master_key(path);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "io");
  }
}

// The ciphertext is 16 bytes longer than the text, so 7 bytes give 23 and an empty text gives 16.
// Each call draws a new nonce, so the same text encrypted twice differs in both nonce and
// ciphertext.
TEST(SecretCipher, RoundTripAndFailures) {
  SecretCipher c(new_master_key(), SecretBackend::Memory);
  auto a = c.encrypt("hunter2");
  auto b = c.encrypt("hunter2");
  EXPECT_EQ(a.nonce.size(), 12u);
  EXPECT_EQ(a.ciphertext.size(), 7u + 16u);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  // The high half of the seventh byte is the version digit of a version 4 UUID, so these four bits
  // of the nonce do not vary.
  EXPECT_EQ(a.nonce[6] >> 4, 4);
  EXPECT_EQ(c.decrypt(a.nonce, a.ciphertext), "hunter2");
  auto empty = c.encrypt("");
  EXPECT_EQ(empty.ciphertext.size(), 16u);
  EXPECT_EQ(c.decrypt(empty.nonce, empty.ciphertext), "");

  // Passes only if decrypt throws "secret" with exactly this message. ADD_FAILURE records a
  // missing throw and lets the remaining checks run.
  auto expect_secret = [&](const std::vector<uint8_t>& n, const std::vector<uint8_t>& ct, const char* msg) {
    try {
      c.decrypt(n, ct);
      ADD_FAILURE() << msg;
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "secret");
      EXPECT_EQ(e.message, msg);
    }
  };
  expect_secret(std::vector<uint8_t>(11), a.ciphertext, "corrupt nonce");
  expect_secret(a.nonce, {}, "decryption failed (wrong master key?)");
  // One byte short of the 16 that even an empty text produces.
  expect_secret(a.nonce, std::vector<uint8_t>(15), "decryption failed (wrong master key?)");
  auto tampered = a.ciphertext;
  // A single flipped bit must make decryption fail, not return altered text.
  tampered[0] ^= 1;
  expect_secret(a.nonce, tampered, "decryption failed (wrong master key?)");
  SecretCipher other(new_master_key(), SecretBackend::Memory);
  try {
    other.decrypt(a.nonce, a.ciphertext);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message, "decryption failed (wrong master key?)");
  }
  // Encrypting takes any bytes. The UTF-8 check comes after a successful decryption, hence a
  // message that does not blame the key.
  auto bad_utf8 = c.encrypt("\xff\xfe");
  expect_secret(bad_utf8.nonce, bad_utf8.ciphertext, "decrypted value is not UTF-8");
}

TEST(StoreOpen, CreatesSchemaVersionOne) {
  TempDir dir;
  auto path = dir / "sub" / "velkin.db";
  std::filesystem::create_directories(path.parent_path());
  Store store(path, Store::open(path));
  store.with([](sqlite3* db) {
    EXPECT_EQ(user_version(db), 1);
    // The history_search_ tables are made by SQLite's full-text module to back history_search, so
    // changing that table's options can change this list.
    EXPECT_EQ(names(db, "table"),
              (std::vector<std::string>{"cookies", "environments", "history", "history_blocks", "history_search",
                                        "history_search_config", "history_search_data", "history_search_idx", "kv",
                                        "nodes", "projects", "secrets"}));
    EXPECT_EQ(names(db, "trigger"),
              (std::vector<std::string>{"history_blocks_insert", "history_blocks_update", "history_search_delete",
                                        "history_search_insert", "history_search_update"}));
    EXPECT_EQ(names(db, "index"), (std::vector<std::string>{"environments_project", "history_project_created",
                                                            "nodes_parent", "nodes_project", "secrets_list"}));
    Stmt s(db, "PRAGMA journal_mode");
    s.step();
    EXPECT_EQ(s.column_text(0), "wal");
    // Unlike WAL mode, which the file remembers, foreign key enforcement is a setting of the
    // connection, so it has to be turned on at each open.
    Stmt f(db, "PRAGMA foreign_keys");
    f.step();
    EXPECT_EQ(f.column_i64(0), 1);
  });
  // A second open runs no DDL.
  Store again(path, Store::open(path));
  again.with([](sqlite3* db) { EXPECT_EQ(user_version(db), 1); });
}

TEST(StoreOpen, ExistingFiles) {
  TempDir dir;
  // user_version 7: opened without checks; missing tables fail later with "db".
  auto v7 = dir / "v7.db";
  {
    // A raw handle builds the file, so Store::open meets a state it did not create itself.
    sqlite3* db;
    sqlite3_open(v7.c_str(), &db);
    exec_batch(db, "PRAGMA user_version=7");
    sqlite3_close(db);
  }
  Store s7(v7, Store::open(v7));
  s7.with([](sqlite3* db) {
    try {
      // Preparing the statement already fails on the missing table; no step is needed.
      Stmt s(db, "SELECT * FROM kv");
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_EQ(e.code, "db");
    }
  });
  // user_version 0 with a table named kv: the open fails and leaves nothing.
  auto clash = dir / "clash.db";
  {
    sqlite3* db;
    sqlite3_open(clash.c_str(), &db);
    exec_batch(db, "CREATE TABLE kv (x)");
    sqlite3_close(db);
  }
  try {
    Store::open(clash);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "db");
    EXPECT_NE(e.message.find("already exists"), std::string::npos) << e.message;
  }
  {
    sqlite3* db;
    // Looks at the file without Store::open, which would try to build the schema again. Version 0
    // and kv alone mean that anything created before the clash was rolled back.
    sqlite3_open(clash.c_str(), &db);
    EXPECT_EQ(user_version(db), 0);
    EXPECT_EQ(names(db, "table"), std::vector<std::string>{"kv"});
    sqlite3_close(db);
  }
  // A text file is not a database.
  auto text = dir / "text.db";
  write_file(text, "this is not a database, just some text that is long enough to have a header");
  try {
    Store::open(text);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "db");
    EXPECT_EQ(e.message, "file is not a database");
  }
}

TEST(StoreOpen, AFileWithoutTheSecretsListIndexGainsItAndListsFromItAlone) {
  TempDir dir;
  auto path = dir / "velkin.db";
  // Turns a fresh store into one without the index. Dropping it leaves user_version at 1, so the
  // next open has to add the index even though the version is already current.
  Store(path, Store::open(path)).with([](sqlite3* db) {
    exec_batch(db,
               "DROP INDEX secrets_list;"
               "INSERT INTO secrets VALUES ('p', 'e', 'k', x'00', x'01');");
  });
  Store store(path, Store::open(path));
  store.with([](sqlite3* db) {
    EXPECT_EQ(names(db, "index").back(), "secrets_list");
    // A covering index holds every column the query reads, so the secrets are listed without
    // touching the table itself. Column 3 of the plan is its readable detail.
    Stmt plan(db, "EXPLAIN QUERY PLAN SELECT owner_id, key, nonce, ciphertext FROM secrets WHERE project_id = 'p'");
    ASSERT_TRUE(plan.step());
    EXPECT_EQ(plan.column_text(3), "SEARCH secrets USING COVERING INDEX secrets_list (project_id=?)");
    // INDEXED BY makes the query fail if it cannot use that index. The count of 1 shows that the
    // row inserted while the index was gone is in it.
    Stmt rows(db, "SELECT count(*) FROM secrets INDEXED BY secrets_list WHERE project_id = 'p'");
    rows.step();
    EXPECT_EQ(rows.column_i64(0), 1);
  });
}

TEST(StoreOpen, TransactionRollsBackOnFirstFailure) {
  TempDir dir;
  auto path = dir / "velkin.db";
  Store store(path, Store::open(path));
  try {
    store.transaction([](sqlite3* db) {
      // Valid by itself, so the later count of 0 proves that it was undone along with the failing
      // insert.
      Stmt(db, "INSERT INTO kv (key, value) VALUES ('a', '1')").run();
      Stmt(db, "INSERT INTO kv (key, value) VALUES ('b', NULL)").run();  // NOT NULL
    });
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code, "db");
    EXPECT_NE(e.message.find("NOT NULL"), std::string::npos) << e.message;
  }
  store.with([](sqlite3* db) {
    Stmt s(db, "SELECT count(*) FROM kv");
    s.step();
    EXPECT_EQ(s.column_i64(0), 0);
    // Autocommit is on only outside a transaction, so this shows that none was left open on the
    // connection.
    EXPECT_TRUE(sqlite3_get_autocommit(db));
  });
}

// A sort value counts only if it is a JSON number: the string "4" is not converted, and null, a
// missing field or a document that is no object gives 0. document_str likewise gives nothing for
// null or a number instead of throwing.
TEST(StoreRows, DocumentHelpers) {
  EXPECT_EQ(document_sort(json::parse(R"({"sort":2.5})")), 2.5);
  EXPECT_EQ(document_sort(json::parse(R"({"sort":-3})")), -3);
  EXPECT_EQ(document_sort(json::parse(R"({"sort":"4"})")), 0);
  EXPECT_EQ(document_sort(json::parse(R"({"sort":null})")), 0);
  EXPECT_EQ(document_sort(json::parse(R"({})")), 0);
  EXPECT_EQ(document_sort(json::parse(R"([1])")), 0);
  EXPECT_EQ(document_str(json::parse(R"({"parentId":null})"), "parentId"), std::nullopt);
  EXPECT_EQ(document_str(json::parse(R"({"updatedAt":5})"), "updatedAt"), std::nullopt);
  EXPECT_EQ(document_str(json::parse(R"({"a":"x"})"), "a"), "x");
}

TEST(AppStateOpen, KeySourcesAndFallback) {
  TempDir dir;
  // A folder that does not exist is created with its parents, private to its owner.
  auto data = dir / "a" / "b";
  auto st = AppState::open(data, SecretBackend::File, nullptr);
  EXPECT_EQ(std::string(st->cipher.label()), "file");
  EXPECT_TRUE(std::filesystem::exists(data / "velkin.db"));
  EXPECT_TRUE(std::filesystem::exists(data / "master.key"));
  struct stat s;
  ASSERT_EQ(stat(data.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  st.reset();

  // A store that cannot be opened ends the call before any key is made.
  auto bad = dir / "bad";
  std::filesystem::create_directories(bad);
  // Longer than SQLite's 100-byte file header, so there is a full header to reject.
  write_file(bad / "velkin.db", std::string(200, 'x'));
  EXPECT_THROW(AppState::open(bad, SecretBackend::File, nullptr), AppError);
  EXPECT_FALSE(std::filesystem::exists(bad / "master.key"));

  // With no session bus the key store is unusable: fall back to master.key.
  auto fb = dir / "fallback";
  // Copied into strings because the pointers from getenv may not outlive the unsetenv calls. An
  // unset variable and an empty one both become "", and neither is put back.
  std::string saved_bus = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string saved_rt = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  testing::internal::CaptureStderr();
  auto st2 = AppState::open(fb, SecretBackend::Keychain, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  if (!saved_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (!saved_rt.empty()) setenv("XDG_RUNTIME_DIR", saved_rt.c_str(), 1);
  EXPECT_EQ(std::string(st2->cipher.label()), "file");
  EXPECT_TRUE(std::filesystem::exists(fb / "master.key"));
  // rfind with position 0 matches only at the very start. The reason inside the parentheses is
  // left unchecked.
  EXPECT_EQ(err.rfind("velkin: OS keychain unavailable (", 0), 0u) << err;
  EXPECT_NE(err.find("); falling back to master.key file\n"), std::string::npos);

  // The memory key differs on every open.
  auto m1 = AppState::open(dir / "mem", SecretBackend::Memory, nullptr);
  auto enc = m1->cipher.encrypt("x");
  auto m2 = AppState::open(dir / "mem2", SecretBackend::Memory, nullptr);
  EXPECT_THROW(m2->cipher.decrypt(enc.nonce, enc.ciphertext), AppError);
  EXPECT_EQ(std::string(m2->cipher.label()), "memory");
}

// Time before 1970 rounds down, so -1 is the last millisecond of 1969. 951782400000 falls on 29
// February 2000, a leap day because 2000 divides by 400. The extreme inputs are held to years 0000
// to 9999, which keeps the year at four digits.
TEST(Clock, Rfc3339Millis) {
  EXPECT_EQ(rfc3339_millis(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339_millis(1700000000123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(rfc3339_millis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(rfc3339_millis(951782400000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(rfc3339_millis(INT64_MAX), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(rfc3339_millis(INT64_MIN), "0000-01-01T00:00:00.000Z");
}
