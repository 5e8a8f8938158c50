#pragma once
// Randomness from the kernel's CSPRNG (getrandom) only.
#include <array>
#include <cstdint>
#include <string>

namespace velkin {

// Fills buf with random bytes; ends the process when the system's random
// source fails (no key or nonce is ever made without it).
void random_bytes(uint8_t* buf, size_t len);
// The 16 bytes of a fresh random version-4 UUID in canonical order.
std::array<uint8_t, 16> uuid_v4_bytes();
// Canonical lower-case text form of a fresh version-4 UUID.
std::string uuid_v4();
std::string uuid_text(const std::array<uint8_t, 16>& bytes);
// Lower-case hexadecimal, two digits a byte.
std::string hex_lower(const uint8_t* data, size_t len);

}  // namespace velkin
