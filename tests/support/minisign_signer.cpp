/*
 * Signs test data with a fresh Ed25519 key and lays out the results as minisign files. The
 * constructor makes the key and a random key id, which goes into the public key and the signatures
 * alike so that a verifier can match them. `sign` runs `sign_parts`, which computes both
 * signatures, and then `signature_file`, which only formats, so a test can alter the parts in
 * between.
 */
#include "support/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "http/render.hpp"

namespace velkin::test {

namespace {

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Prints the id as a little-endian number, last byte first: bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string hex_upper(const std::array<uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

}  // namespace

MinisignSigner::MinisignSigner() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1)
    throw std::runtime_error("keygen failed");
  EVP_PKEY_CTX_free(ctx);
  RAND_bytes(key_id.data(), static_cast<int>(key_id.size()));
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(key_); }

std::string MinisignSigner::public_key() const {
  uint8_t pk[32];
  size_t len = sizeof pk;
  EVP_PKEY_get_raw_public_key(key_, pk, &len);
  // 2 + 8 + 32 = 42 bytes. The tag is "Ed" here even when signatures use the prehashed "ED".
  std::string raw = "Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(pk, len);
  std::string file = "untrusted comment: minisign public key " + hex_upper(key_id) + "\n" + base64_encode(raw) + "\n";
  return base64_encode(file);
}

std::string MinisignSigner::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes internally, so no digest is named and the message goes through the one-shot
  // `EVP_DigestSign`.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("sign failed");
  EVP_MD_CTX_free(ctx);
  return bytes_of(sig, len);
}

MinisignSigner::Parts MinisignSigner::sign_parts(std::string_view data, bool prehashed,
                                                 std::string_view trusted_comment) const {
  Parts p;
  p.algorithm = prehashed ? "ED" : "Ed";
  p.key_id = key_id;
  std::string message(data);
  if (prehashed) {
    unsigned char digest[64];
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
    // From here on the 64 raw digest bytes are the message; the signature no longer depends on the
    // data directly.
    message = bytes_of(digest, n);
  }
  p.signature = raw_sign(message);
  p.trusted_comment = std::string(trusted_comment);
  // The second signature covers the first one followed by the trusted comment, so changing either
  // of them later makes it fail.
  p.global_signature = raw_sign(p.signature + p.trusted_comment);
  return p;
}

std::string MinisignSigner::signature_file(const Parts& p) {
  // 2 + 8 + 64 = 74 bytes for untouched parts. Nothing is checked here, so altered parts are
  // written out as given.
  std::string line = p.algorithm + bytes_of(p.key_id.data(), p.key_id.size()) + p.signature;
  std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                     "\ntrusted comment: " + p.trusted_comment + "\n" + base64_encode(p.global_signature) + "\n";
  return base64_encode(file);
}

std::string MinisignSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  return signature_file(sign_parts(data, prehashed, trusted_comment));
}

}  // namespace velkin::test
