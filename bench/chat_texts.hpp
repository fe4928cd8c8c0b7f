// Realistic pilot chat inputs for the chat benchmarks: a 4 KiB message frame and a
// 500-character composer text with decomposed accents (so NFC has work to do).
#pragma once

#include <string>

namespace flyvane_bench {

inline std::string chat_message_frame_4k() {
  std::string text = "Taxiing to 27R via A, B — anyone on approach into EGLL? ";
  while (text.size() < 3700) text += "Gr\xC3\xBC\xC3\x9F" "e aus Frankfurt, winds 250/12, QNH 1013. ";
  std::string frame =
      R"({"version":"pilot_chat_protocol_v1","type":"message.created","message":{"id":812345,"room_code":"pilot_lounge",)"
      R"("author":{"display_name":"Ann Example","callsign":"DLH4AB","avatar_initials":"AE","avatar_tone":7},)"
      R"("deleted":false,"direct":false,"created_at":"2026-12-29T15:24:00.123456Z","text":")" +
      text + "\"}}";
  if (frame.size() < 4096) frame.insert(frame.size() - 2, std::string(4096 - frame.size(), ' '));  // to 4096 bytes
  return frame;
}

inline std::string chat_composer_text_500() {
  std::string text;
  // "e" + combining acute, then ordinary ASCII: 500 code points before composition.
  while (text.size() < 440) text += "Cafe\xCC\x81 at the gate, ready to push. ";
  while (true) {
    std::size_t code_points = 0;
    for (unsigned char c : text) code_points += (c & 0xC0) != 0x80;
    if (code_points >= 500) break;
    text += 'x';
  }
  return text;
}

}  // namespace flyvane_bench
