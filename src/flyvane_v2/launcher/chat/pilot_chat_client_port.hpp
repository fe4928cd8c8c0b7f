// What the Chat page needs of the pilot chat client: the client's public operations behind
// a small interface, so the window runs on the real worker and tests on a scripted client
// that hands out exact event sequences. Tk thread only, as the client itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/chat/pilot_chat_client.hpp"

namespace flyvane_v2::launcher {

class PilotChatClientPort {
 public:
  virtual ~PilotChatClientPort() = default;
  [[nodiscard]] virtual std::string state() const = 0;
  [[nodiscard]] virtual bool muted() const = 0;
  [[nodiscard]] virtual bool worker_alive() const = 0;
  virtual bool start() = 0;
  virtual bool stop(double timeout_sec) = 0;
  virtual bool update_configuration(std::string_view base_url, std::string_view api_key) = 0;
  [[nodiscard]] virtual core::ChatSendResult send_message(const Json& text) = 0;
  virtual bool load_older(const Json& before_id) = 0;
  virtual bool report_message(const Json& message_id) = 0;
  [[nodiscard]] virtual std::vector<core::ChatEvent> poll_events(std::int64_t max_items) = 0;
};

// Builds the client for a server address and API key (both as the settings hold them).
using PilotChatClientFactory =
    std::function<std::unique_ptr<PilotChatClientPort>(const std::string& base_url, const std::string& api_key)>;

// The real client; `ca_bundle` is the trust store setting (empty: the environment's, else the system's).
[[nodiscard]] PilotChatClientFactory real_pilot_chat_client_factory(std::string ca_bundle = {});

}  // namespace flyvane_v2::launcher
