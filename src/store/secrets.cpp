/*
 * Makes or loads the 32-byte master key, encrypts secret values with AES-256-GCM and keeps them as
 * rows of the secrets table. The key, kept as 64 hexadecimal characters in the keychain or a file,
 * goes into a SecretCipher. What encrypt returns reaches the table through secret_write or
 * insert_secret_row, and secrets_list_text runs the rows back through decrypt. Both directions
 * reuse contexts held per thread, which a process-wide serial number ties to the cipher whose key
 * they hold.
 */
#include "store/secrets.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "base/params.hpp"
#include "base/random.hpp"

namespace velkin {

const char* const kCliAccessMarker = "granted";

const char* backend_label(SecretBackend b) {
  switch (b) {
    case SecretBackend::Keychain: return "keychain";
    case SecretBackend::File: return "file";
    case SecretBackend::Memory: return "memory";
  }
  return "memory";
}

std::optional<SecretBackend> parse_backend(std::string_view name) {
  if (name == "keychain") return SecretBackend::Keychain;
  if (name == "file") return SecretBackend::File;
  if (name == "memory") return SecretBackend::Memory;
  return std::nullopt;
}

MasterKey new_master_key() {
  MasterKey key;
  auto a = uuid_v4_bytes();
  auto b = uuid_v4_bytes();
  std::copy(a.begin(), a.end(), key.begin());
  std::copy(b.begin(), b.end(), key.begin() + 16);
  return key;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<MasterKey> parse_key_text(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  MasterKey key;
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first character is the high half: "a7" gives 10 << 4 | 7 = 167.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::string key_text(const MasterKey& key) { return hex_lower(key.data(), key.size()); }

MasterKey keychain_master_key() {
  KeychainEntry entry = keychain_entry("master-key");
  try {
    std::string text = entry.get_password();
    auto key = parse_key_text(text);
    // Key text that does not parse is thrown as BadEncoding, so the handler below passes it on
    // instead of replacing the stored key, which would leave existing secrets impossible to
    // decrypt.
    if (!key) throw KeychainError{KeychainError::BadEncoding, "Data is not UTF-8 encoded"};
    return *key;
  } catch (const KeychainError& e) {
    if (e.kind != KeychainError::NoEntry) throw;
  }
  MasterKey key = new_master_key();
  // Stored before it is returned: when this throws, no caller gets a key that would be gone at the
  // next start.
  entry.set_password(key_text(key));
  return key;
}

namespace {

std::string read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw app_error_from_errno(errno);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw app_error_from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1 << 20)) break;  // a key file is 64 bytes; never read a huge file whole
  }
  ::close(fd);
  return out;
}

void write_all(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw app_error_from_errno(errno);
    }
    // A write of zero bytes is made an error, or the loop could spin forever.
    if (n == 0) throw app_error_from_errno(EIO);
    off += static_cast<size_t>(n);
  }
}

MasterKey read_key_file(const std::filesystem::path& path) {
  std::string text = read_whole_file(path);
  if (!is_valid_utf8(text)) throw AppError("io", "stream did not contain valid UTF-8");
  auto key = parse_key_text(trim_unicode_space(text));
  if (!key) throw AppError("secret", "master.key is corrupt");
  return *key;
}

}  // namespace

MasterKey file_master_key(const std::filesystem::path& path) {
  struct stat st;
  // An existing file is read and never replaced. Any stat failure leads to the create path, but
  // link below refuses to overwrite, so a key that is there after all survives.
  if (::stat(path.c_str(), &st) == 0) return read_key_file(path);

  // Write the key to a private temporary file in the same folder, then link it
  // into place, so the key file never exists half-written.
  MasterKey key = new_master_key();
  std::filesystem::path tmp = path;
  tmp += "." + uuid_v4() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw app_error_from_errno(errno);
  try {
    write_all(fd, key_text(key));
    // The bytes are forced to disk before link gives them the final name.
    if (::fsync(fd) != 0) throw app_error_from_errno(errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(fd);
  // link fails with EEXIST where rename would replace the file. If two processes both find no key,
  // the first link wins and the second reads that key, so both use the same one.
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) {
    // Another process made the file first: use its key.
    if (err == EEXIST) return read_key_file(path);
    throw app_error_from_errno(err);
  }
  return key;
}

// Any KeychainError, for a missing item as well as a failed read, counts as no grant.
bool cli_secret_access_granted() {
  try {
    return keychain_entry("cli-access").get_password() == kCliAccessMarker;
  } catch (const KeychainError&) {
    return false;
  }
}

namespace {
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
// GCM takes at most 2^39 - 256 bits under one nonce, which is 2^36 - 32 bytes.
constexpr uint64_t kGcmMaxPlain = (uint64_t{1} << 36) - 32;
constexpr uint64_t kGcmMaxCipher = (uint64_t{1} << 36) - 16;

// The constructor increments before use, so the first cipher gets 1 and 0 stays free to mean no
// key.
std::atomic<uint64_t> g_cipher_serial{0};

// Fetched once for the process: a fetch takes a global lock.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// A thread's context for one direction, keyed for the cipher `serial`.
struct KeyedCtx {
  uint64_t serial = 0;  // 0: no key set
  Ctx ctx;
};

// The thread's context for the direction with the key set; nullptr when the
// cipher library fails. The caller sets the nonce for each value.
EVP_CIPHER_CTX* keyed_ctx(KeyedCtx& slot, uint64_t serial, const MasterKey& key, bool encrypt) {
  if (slot.serial == serial && slot.ctx) return slot.ctx.get();
  // The slot counts as unkeyed until every step below has worked, so an early return cannot leave
  // an old serial on a half-changed context.
  slot.serial = 0;
  if (!slot.ctx) slot.ctx.reset(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* cipher = aes_256_gcm();
  EVP_CIPHER_CTX* c = slot.ctx.get();
  if (!c || !cipher) return nullptr;
  int ok = encrypt ? EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr)
                   : EVP_DecryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
  if (ok != 1 || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return nullptr;
  ok = encrypt ? EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nullptr)
               : EVP_DecryptInit_ex(c, nullptr, nullptr, key.data(), nullptr);
  if (ok != 1) return nullptr;
  slot.serial = serial;
  return c;
}

// One context per direction and per thread, so no lock is needed. A thread that alternates between
// two ciphers sets the key again at each switch.
thread_local KeyedCtx t_encrypt;
thread_local KeyedCtx t_decrypt;

// Drops the thread's key from a context whose last use failed, so the next
// use starts from a clean state.
struct ForgetOnFailure {
  KeyedCtx& slot;
  bool done = false;
  ~ForgetOnFailure() {
    if (!done) slot.serial = 0;
  }
};
}  // namespace

// Takes a new serial even for an equal key. The contexts are matched by serial alone, so key_ must
// not change while serial_ stays the same.
SecretCipher::SecretCipher(const MasterKey& key, SecretBackend backend)
    : key_(key), backend_(backend), serial_(++g_cipher_serial) {}

EncryptedSecret SecretCipher::encrypt(std::string_view plaintext) const {
  const AppError failed("secret", "encryption failed");
  if (plaintext.size() > kGcmMaxPlain) throw failed;
  auto uuid = uuid_v4_bytes();
  EncryptedSecret out;
  out.nonce.assign(uuid.begin(), uuid.begin() + 12);
  ForgetOnFailure guard{t_encrypt};
  EVP_CIPHER_CTX* ctx = keyed_ctx(t_encrypt, serial_, key_, true);
  if (!ctx || EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, out.nonce.data()) != 1) throw failed;
  // The tag follows the encrypted bytes: a 5-byte value takes 21 bytes with the tag at offset 5,
  // and an empty one is the tag alone.
  out.ciphertext.resize(plaintext.size() + 16);
  size_t written = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  // EVP takes int lengths: feed large values in pieces.
  while (written < plaintext.size()) {
    int chunk = static_cast<int>(std::min<size_t>(plaintext.size() - written, 1 << 30));
    int n = 0;
    if (EVP_EncryptUpdate(ctx, out.ciphertext.data() + written, &n, in + written, chunk) != 1) throw failed;
    written += static_cast<size_t>(n);
  }
  int n = 0;
  // The final call adds no bytes in GCM but completes the tag, so it must come before the tag is
  // read.
  if (EVP_EncryptFinal_ex(ctx, out.ciphertext.data() + written, &n) != 1) throw failed;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.ciphertext.data() + plaintext.size()) != 1) throw failed;
  guard.done = true;
  return out;
}

std::string SecretCipher::decrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext) const {
  // OpenSSL reads 12 bytes from the bare pointer, so a shorter span must be refused here.
  if (nonce.size() != 12) throw AppError("secret", "corrupt nonce");
  const AppError failed("secret", "decryption failed (wrong master key?)");
  // Fewer than 16 bytes cannot hold a tag, and the subtraction below would wrap around.
  if (ciphertext.size() < 16 || ciphertext.size() > kGcmMaxCipher) throw failed;
  size_t len = ciphertext.size() - 16;
  ForgetOnFailure guard{t_decrypt};
  EVP_CIPHER_CTX* ctx = keyed_ctx(t_decrypt, serial_, key_, false);
  if (!ctx || EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) throw failed;
  std::string plain(len, '\0');
  size_t done = 0;
  while (done < len) {
    int chunk = static_cast<int>(std::min<size_t>(len - done, 1 << 30));
    int n = 0;
    if (EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()) + done, &n, ciphertext.data() + done,
                          chunk) != 1)
      throw failed;
    done += static_cast<size_t>(n);
  }
  std::array<uint8_t, 16> tag;
  std::copy(ciphertext.end() - 16, ciphertext.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) throw failed;
  int n = 0;
  // This compares the tag and fails for a wrong key, a wrong nonce or a changed byte. Until then
  // plain holds unverified bytes, so it must not leave this method earlier.
  if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + done, &n) != 1) throw failed;
  // The context is in order once the tag matches, so text that is not UTF-8 throws without
  // dropping the key.
  guard.done = true;
  if (!is_valid_utf8(plain)) throw AppError("secret", "decrypted value is not UTF-8");
  return plain;
}

// A plain insert: a second row with the same project, owner and key is a database error here,
// where secret_write replaces the row.
void insert_secret_row(sqlite3* db, const std::string& project_id, const SecretRow& row) {
  Stmt s(db, "INSERT INTO secrets (project_id, owner_id, key, nonce, ciphertext) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.bind(1, project_id).bind(2, row.owner_id).bind(3, row.key);
  s.bind_blob(4, row.nonce.data(), row.nonce.size()).bind_blob(5, row.ciphertext.data(), row.ciphertext.size());
  s.run();
}

Store::Write secret_write(std::string project_id, std::string owner_id, std::string key,
                          std::optional<EncryptedSecret> value) {
  // The closure owns its strings and value, so it can run after the caller's arguments are gone.
  return [project_id = std::move(project_id), owner_id = std::move(owner_id), key = std::move(key),
          value = std::move(value)](sqlite3* db) {
    if (value) {
      // The conflict clause relies on a unique index over these three columns. Nonce and
      // ciphertext are replaced together, as the new ciphertext decrypts only with its own nonce.
      Stmt s(db,
             "INSERT INTO secrets (project_id, owner_id, key, nonce, ciphertext) VALUES (?1, ?2, ?3, ?4, ?5) "
             "ON CONFLICT(project_id, owner_id, key) DO UPDATE SET nonce = excluded.nonce, ciphertext = "
             "excluded.ciphertext");
      s.bind(1, project_id).bind(2, owner_id).bind(3, key);
      s.bind_blob(4, value->nonce.data(), value->nonce.size())
          .bind_blob(5, value->ciphertext.data(), value->ciphertext.size());
      s.run();
    } else {
      Stmt s(db, "DELETE FROM secrets WHERE project_id = ?1 AND owner_id = ?2 AND key = ?3");
      s.bind(1, project_id).bind(2, owner_id).bind(3, key);
      s.run();
    }
  };
}

JsonText secrets_list_text(Store& store, const SecretCipher& cipher, const std::string& project_id) {
  return store.read([&](sqlite3* db) {
    JsonText out{"["};
    Stmt s(db, "SELECT owner_id, key, nonce, ciphertext FROM secrets WHERE project_id = ?1", keep_prepared);
    s.bind(1, project_id);
    while (s.step()) {
      // Only the opening bracket is there before the first row, so the comma starts with the
      // second; no rows give [].
      if (out.text.size() > 1) out.text += ',';
      // Members in ascending byte order, as every answer writes them.
      out.text += "{\"key\":";
      append_json_string(out.text, s.column_view(1));
      out.text += ",\"ownerId\":";
      append_json_string(out.text, s.column_view(0));
      out.text += ",\"value\":";
      // The views end with the next step, so each is used up within its row. One value that fails
      // to decrypt throws and ends the whole list.
      append_json_string(out.text, cipher.decrypt(s.column_blob_view(2), s.column_blob_view(3)));
      out.text += '}';
    }
    out.text += ']';
    return out;
  });
}

std::vector<SecretRow> encrypt_bundle_secrets(const SecretCipher& cipher, const json& items) {
  std::vector<SecretRow> rows;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    auto v = item.find("value");
    if (v == item.end() || !v->is_string()) continue;
    EncryptedSecret enc = cipher.encrypt(v->get_ref<const std::string&>());
    std::string owner = required_str_param(item, "ownerId");
    std::string key = required_str_param(item, "key");
    rows.push_back({std::move(owner), std::move(key), std::move(enc.nonce), std::move(enc.ciphertext)});
  }
  return rows;
}

}  // namespace velkin
