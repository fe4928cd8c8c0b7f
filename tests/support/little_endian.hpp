// Little-endian wire bytes for tests that build datagrams by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace flyvane_v2::test {

[[nodiscard]] inline std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFFU);
  return out;
}

[[nodiscard]] inline std::string le_float(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return le32(bits);
}

}  // namespace flyvane_v2::test
