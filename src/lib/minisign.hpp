#pragma once
// Minisign signatures (Ed25519, plain or over a BLAKE2b-512 hash of the
// file) checked with OpenSSL.
//
// The public key is the base64 text of a minisign public-key file: its
// "untrusted comment:" line and its key line, whose base64 holds "Ed", the
// 8-byte key id and the 32-byte key. A signature is the base64 text of a
// minisign signature file: the "untrusted comment:" line, the signature line
// ("Ed" or "ED", the key id, 64 bytes), the "trusted comment:" line and the
// 64-byte signature of the signature and the trusted comment together.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkin {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// Throws AppError "update" when the text is not such a key.
MinisignKey parse_minisign_public_key(std::string_view base64_text);

// Checks the signature of `data` and of its trusted comment; throws AppError
// "update" when the signature text cannot be read, was made with another key,
// or does not match.
void verify_minisign(const MinisignKey& key, std::string_view base64_signature, std::string_view data);

}  // namespace velkin
