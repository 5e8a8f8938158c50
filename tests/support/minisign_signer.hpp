#pragma once
// Test support: an Ed25519 key pair made for the test, written and used the
// way minisign writes public keys and signatures (each as the base64 text of
// the file), to sign update packages the tests serve.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace velkin::test {

class MinisignSigner {
 public:
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The base64 text of the public-key file.
  std::string public_key() const;
  // The base64 text of the signature file of `data`; `prehashed` signs its
  // BLAKE2b-512 hash ("ED"), else the data itself ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1767225600\tfile:velkin.tar.gz") const;
  // The parts of a signature file, for tests that tamper with one.
  struct Parts {
    std::string algorithm;  // "Ed" or "ED"
    std::array<uint8_t, 8> key_id;
    std::string signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature;  // 64 bytes
  };
  Parts sign_parts(std::string_view data, bool prehashed, std::string_view trusted_comment) const;
  static std::string signature_file(const Parts& parts);
  std::string raw_sign(std::string_view message) const;

  std::array<uint8_t, 8> key_id{};

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace velkin::test
