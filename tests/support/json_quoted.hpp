// A text as a JSON string literal, for the stand-in programs that report what reached them
// as JSON lines (they link nothing of the client's own).
#pragma once

#include <cstdio>
#include <string>

namespace flyvane_v2::test {

inline std::string json_quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace flyvane_v2::test
