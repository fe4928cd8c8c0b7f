// The window side of an upload's rejection marks: the window's send blocks and log panel.
#pragma once

#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2::launcher {

// Gives different upload ports one shared implementation of the rejection marks. Port must declare
// these three methods as virtual with the same signatures, or the overrides do not compile;
// whatever else it leaves pure is up to the deriving class.
template <class Port>
class CockpitUploadMarks : public Port {
 public:
  explicit CockpitUploadMarks(CockpitLauncherUI& ui) : ui_(ui) {}

  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>& detail) override {
    // The send blocks are fetched for each mark and not kept.
    ui_._backend_send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail);
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& flight_id) override {
    ui_._backend_send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id);
  }
  void append_log(const std::string& line) override { ui_.append_log(line); }

 protected:
  // Borrowed, so the window must outlive the port.
  CockpitLauncherUI& ui_;
};

}  // namespace flyvane_v2::launcher
