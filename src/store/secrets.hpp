#pragma once
// The master key (key store, key file or memory), AES-256-GCM secret values
// and the secrets table.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "store/keychain.hpp"
#include "store/store.hpp"

namespace velkin {

using MasterKey = std::array<uint8_t, 32>;

enum class SecretBackend { Keychain, File, Memory };
const char* backend_label(SecretBackend b);
// Exactly "keychain", "file" or "memory".
std::optional<SecretBackend> parse_backend(std::string_view name);

// A new key from two fresh version-4 UUIDs.
MasterKey new_master_key();
// 64 hexadecimal characters (either case) as 32 bytes.
std::optional<MasterKey> parse_key_text(std::string_view text);
std::string key_text(const MasterKey& key);

// Reads the key from the key store, creating and storing one when there is
// none. Throws KeychainError.
MasterKey keychain_master_key();
// Reads the key from the file, or creates the file (mode 0600) with a new key.
// Throws AppError "io" or "secret" ("master.key is corrupt").
MasterKey file_master_key(const std::filesystem::path& path);

// The command-line grant: the marker word in the "cli-access" item.
extern const char* const kCliAccessMarker;
bool cli_secret_access_granted();

struct EncryptedSecret {
  std::vector<uint8_t> nonce;       // 12 bytes
  std::vector<uint8_t> ciphertext;  // plaintext bytes + 16-byte tag
};

// Each thread keeps one encryption and one decryption context with the key
// already set, for the cipher it used last: a value costs only its nonce.
class SecretCipher {
 public:
  SecretCipher(const MasterKey& key, SecretBackend backend);
  SecretBackend backend() const { return backend_; }
  const char* label() const { return backend_label(backend_); }

  // Throws AppError {"secret", "encryption failed"}.
  EncryptedSecret encrypt(std::string_view plaintext) const;
  // Throws AppError "secret" with "corrupt nonce",
  // "decryption failed (wrong master key?)" or "decrypted value is not UTF-8".
  std::string decrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext) const;

 private:
  MasterKey key_;
  SecretBackend backend_;
  // Tells the thread's contexts which key they hold; copies share it.
  uint64_t serial_;
};

struct SecretRow {
  std::string owner_id;
  std::string key;
  std::vector<uint8_t> nonce;
  std::vector<uint8_t> ciphertext;
};

// The write that stores the value under (project, owner, key), or deletes it
// when none.
Store::Write secret_write(std::string project_id, std::string owner_id, std::string key,
                          std::optional<EncryptedSecret> value);
// The project's secrets decrypted, as the JSON text of an array of
// {"key", "ownerId", "value"} objects, read on one of the store's readers.
JsonText secrets_list_text(Store& store, const SecretCipher& cipher, const std::string& project_id);
// Encrypts the items of a bundle's `secrets` array; items that are not objects
// or have no string `value` are skipped.
std::vector<SecretRow> encrypt_bundle_secrets(const SecretCipher& cipher, const json& items);

// Statements on an open connection (callers hold the store's lock).
void insert_secret_row(sqlite3* db, const std::string& project_id, const SecretRow& row);

}  // namespace velkin
