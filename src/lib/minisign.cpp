/*
 * Parses minisign key and signature texts and checks them with OpenSSL. Both texts are base64
 * around a small file whose own lines hold base64 again, so decoding happens twice.
 * verify_minisign first checks the format and key id, then the signature over the data, then the
 * one over the trusted comment; it returns normally only when all of them pass, and failures are
 * thrown as "update" errors.
 */
#include "lib/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/app_error.hpp"
#include "mock/mock_routes.hpp"

namespace velkin {

namespace {

AppError update_error(std::string message) { return AppError("update", std::move(message)); }

// The text's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // a final line end adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  return decode_base64_strict(trim_blank_and_line_breaks(text));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False covers both a signature that does not match and an OpenSSL setup failure, so callers treat
// either as a rejection.
bool ed25519_verify(const MinisignKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL therefore accepts it only
  // through the one-shot EVP_DigestVerify, with the whole message in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &size) != 1)
    throw update_error("cannot hash the update package");
  // The digest is raw bytes, 64 of them for BLAKE2b-512, not hex text; it is passed on as the
  // signed message.
  return std::string(reinterpret_cast<const char*>(out), size);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix. The signed comment text starts right after it, so
// changing this length would break the second check.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

MinisignKey parse_minisign_public_key(std::string_view base64_text) {
  auto file = decode(base64_text);
  if (!file) throw update_error("the update public key is not valid base64");
  auto lines = lines_of(*file);
  // Only the start of the first line is compared, as the rest of that comment is free text. Lines
  // after the second are ignored.
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    throw update_error("the update public key is not a minisign public key");
  auto raw = decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is checked
  // first, so the copies below stay within the buffer.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    throw update_error("the update public key is not a minisign Ed25519 public key");
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
  return key;
}

void verify_minisign(const MinisignKey& key, std::string_view base64_signature, std::string_view data) {
  auto file = decode(base64_signature);
  if (!file) throw update_error("the update signature is not valid base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw update_error("the update signature is not a minisign signature");
  auto sig = decode(lines[1]);
  auto global = decode(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes; the second signature is a bare 64 bytes
  // without algorithm or key id.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    throw update_error("the update signature is not a minisign signature");
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // The letter case matters: "ED" signs the BLAKE2b-512 hash of the data, "Ed" the data itself.
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") throw update_error("the update signature uses an unknown algorithm");
  // Comparing ids first lets a wrong key be told apart from altered data. The cast is needed where
  // char is signed: an id byte 0x9c would otherwise compare as -100 against 156.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2,
                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
    throw update_error("the update package was signed with another key");
  // Bytes 10 to 73, after the algorithm and the key id.
  std::string_view signature = std::string_view(*sig).substr(10, 64);
  std::string digest = prehashed ? blake2b512(data) : std::string();
  if (!ed25519_verify(key, signature, prehashed ? std::string_view(digest) : data))
    throw update_error("the signature of the update package does not match");
  // The second signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix or line end. This ties the comment to this very signature, so a comment taken from
  // another signature file fails.
  std::string trusted = std::string(signature) + std::string(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(key, *global, trusted))
    throw update_error("the trusted comment of the update signature does not match");
}

}  // namespace velkin
