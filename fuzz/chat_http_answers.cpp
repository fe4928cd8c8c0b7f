// The chat worker's readers of HTTP answers: the history page and the ticket. The input is
// the answer's body; the first byte picks the reader. Each either emits or returns what it
// checked, or refuses with a ChatValidationError code; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "flyvane_v2/core/chat/pilot_chat_client.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client_detail.hpp"

namespace chat = flyvane_v2::core;

namespace {

class ChatFuzzHttp final : public chat::ChatHttpSessionInterface {
 public:
  std::string body;
  chat::ChatHttpResponse request(const chat::ChatHttpRequest&) override { return chat::ChatHttpResponse{200, body}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto http = std::make_shared<ChatFuzzHttp>();
  http->body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  chat::PilotChatClientOptions options;
  options.base_url = "https://chat.example";
  options.api_key = "k";
  options.http_session = http;
  chat::detail::PilotChatCore core(std::move(options));
  try {
    if ((data[0] & 1) == 0) {
      core.load_history(std::nullopt, "initial");
      const auto event = core.take_event();
      if (!event || event->kind != "history" || !event->payload.at("messages").is_array()) std::abort();
    } else {
      const auto [ticket, url] = core.request_ticket();
      if (ticket.empty() || url != "wss://chat.example/ws/chat") std::abort();
    }
  } catch (const chat::ChatValidationError& error) {
    if (error.code().empty()) std::abort();
  }
  return 0;
}
