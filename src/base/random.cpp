#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velkin {

// The kernel's generator, read directly: it waits until it has been seeded,
// and asking it costs no set-up (a user-space generator would load its
// configuration and providers on the first call, at start-up).
void random_bytes(uint8_t* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::getrandom(buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("velkin: the system's random source failed\n", stderr);
      std::abort();
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
}

std::array<uint8_t, 16> uuid_v4_bytes() {
  std::array<uint8_t, 16> b;
  random_bytes(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return b;
}

std::string hex_lower(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

std::string uuid_text(const std::array<uint8_t, 16>& b) {
  std::string h = hex_lower(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string uuid_v4() { return uuid_text(uuid_v4_bytes()); }

}  // namespace velkin
