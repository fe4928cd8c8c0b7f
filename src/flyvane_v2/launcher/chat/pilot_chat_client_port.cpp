/*
 * Connects the chat client interface to the core chat client: an adapter owns one core client and
 * forwards each call with its arguments and result unchanged. The factory fills the client's
 * options and returns the adapter as the interface, so callers need only the interface.
 */
#include "flyvane_v2/launcher/chat/pilot_chat_client_port.hpp"

namespace flyvane_v2::launcher {
namespace {

class RealPilotChatClient final : public PilotChatClientPort {
 public:
  explicit RealPilotChatClient(core::PilotChatClientOptions options) : client_(std::move(options)) {}
  [[nodiscard]] std::string state() const override { return client_.state(); }
  [[nodiscard]] bool muted() const override { return client_.muted(); }
  [[nodiscard]] bool worker_alive() const override { return client_.worker_alive(); }
  bool start() override { return client_.start(); }
  bool stop(double timeout_sec) override { return client_.stop(timeout_sec); }
  bool update_configuration(std::string_view base_url, std::string_view api_key) override {
    return client_.update_configuration(base_url, api_key);
  }
  [[nodiscard]] core::ChatSendResult send_message(const Json& text) override { return client_.send_message(text); }
  bool load_older(const Json& before_id) override { return client_.load_older(before_id); }
  bool report_message(const Json& message_id) override { return client_.report_message(message_id); }
  [[nodiscard]] std::vector<core::ChatEvent> poll_events(std::int64_t max_items) override {
    return client_.poll_events(max_items);
  }

 private:
  core::PilotChatClient client_;
};

}  // namespace

PilotChatClientFactory real_pilot_chat_client_factory(std::string ca_bundle) {
  // The closure keeps its own copy of the bundle setting and copies it into fresh options on each
  // call, so one factory can build several clients. Address and key arrive per call because they
  // can differ from one client to the next.
  return [ca_bundle = std::move(ca_bundle)](const std::string& base_url, const std::string& api_key) {
    core::PilotChatClientOptions options;
    options.base_url = base_url;
    options.api_key = api_key;
    options.ca_bundle = ca_bundle;
    return std::unique_ptr<PilotChatClientPort>(std::make_unique<RealPilotChatClient>(std::move(options)));
  };
}

}  // namespace flyvane_v2::launcher
