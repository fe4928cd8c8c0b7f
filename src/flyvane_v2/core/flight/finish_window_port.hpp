// What the flight core's finish side (the automatic finish after the landing, the terminal
// success results, the pending finish's retry and its status) reaches beyond the core: a few
// window operations (a log line, the session state text, a warning, an address for the
// system browser, the form's simulator mode) and the outbound
// services the window still holds (the settings' address, the key's block, the transport
// runtime, the dispatch hook, the operation's preparation over the send blocks, the manual
// finish's in-flight mark). Copied into the core; a part left empty does nothing, a read
// answers no. Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
}  // namespace flyvane_v2::core

namespace flyvane_v2::integrations {
class FinishDispatchSender;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::launcher {

struct FinishWindowPort {
  // ---- the window
  std::function<void(std::string_view line)> log{};
  // The Tk root is gone: nothing reaches the window any more.
  std::function<bool()> window_gone{};
  std::function<void(std::string_view text)> show_session_state{};
  // A modal warning with one acknowledgement; a failure to show it is the window's to swallow.
  std::function<void(const std::string& title, const std::string& message)> show_warning{};
  // True when the system browser took the address; `label` names it in the log.
  std::function<bool(std::string_view url, std::string_view label)> open_address{};
  // Whether the form names an MSFS simulator (under automatic source selection no flight is
  // finished by itself).
  std::function<bool()> msfs_source_selected{};

  // ---- the outbound services
  // The server address of the settings in force.
  std::function<std::string()> settings_server_url{};
  std::function<bool()> api_key_auth_invalid{};
  // The runtime finishes go to (its callbacks come back on the Tk thread); none while it is built.
  std::function<core::ClientTransportRuntime*()> transport_runtime{};
  // The sender in effect now; a finish holds it for its whole cycle.
  std::function<std::shared_ptr<integrations::FinishDispatchSender>()> finish_sender{};
  // The private context of one finish operation of `kind`, with the blocked result when
  // sending is blocked now.
  std::function<TerminalOperationContext(const Json& context, std::string_view kind)> prepare_terminal_operation{};
  // The manual finish's own mark: no retry starts while a finish it scheduled runs.
  std::function<bool()> manual_finish_inflight{};
};

}  // namespace flyvane_v2::launcher
