// The chat WebSocket's server-frame gate. Every input either comes back as the decoded
// object with the right version and an allowed type, or is refused with one of the gate's
// codes; nothing else escapes, and an accepted frame's per-type values are what the worker
// reads without further checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/core/chat/chat_message_store.hpp"

namespace chat = flyvane_v2::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  try {
    const flyvane_v2::Json frame = chat::parse_server_frame(raw, size > 0 && data[0] == 0x02);
    if (!frame.is_object() || frame.at("version") != std::string(chat::PROTOCOL_VERSION)) std::abort();
    const std::string& type = frame.at("type").get_ref<const std::string&>();
    if (type == "message.created" || type == "message.ack") (void)chat::ChatMessage::from_payload(frame.at("message"));
    if (type == "message.deleted" && !chat::chat_positive_id(frame.at("message_id"))) std::abort();
    if (type == "ping") (void)chat::build_pong_frame(frame.at("timestamp"));
    if (type == "auth.ok" && !frame.at("muted").is_boolean()) std::abort();
    if (type == "chat.error" && !frame.at("code").is_string()) std::abort();
  } catch (const chat::ChatValidationError& error) {
    if (error.code().empty()) std::abort();
  }
  return 0;
}
