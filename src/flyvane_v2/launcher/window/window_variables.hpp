// The window's Tk variables: each a global Tcl variable "::flyvane::<name>" that the pages'
// labels show and the pilot's entries and check buttons edit. The controller owns them and
// keeps them to itself; the rest of the window reaches them through its commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

// The window's variables in their creation order: name, kind and first value (an
// expression that may use the client's `app_version`).
#define FLYVANE_WINDOW_VARIABLES(X)                                                                   \
  /* Sidebar and page header. */                                                                      \
  X(page_title_var, text, "Flight")                                                                   \
  X(connection_status_var, text, "INITIALIZING")                                                      \
  X(selected_sim_var, text, "-")                                                                      \
  X(selected_profile_var, text, "-")                                                                  \
  X(api_status_var, text, "MISSING")                                                                  \
  /* Flight phase, from the session runtime. */                                                       \
  X(phase_var, text, "")                                                                              \
  /* Status lines of the title bar, the Flight page and the About page. */                            \
  X(shell_status_var, text, "Disconnected")                                                           \
  X(route_summary_var, text, "Route: ---- -> ----")                                                   \
  X(runtime_summary_var, text, "Runtime: 00:00:00")                                                   \
  X(session_state_var, text, "Session: STOPPED")                                                      \
  X(session_started_var, text, "Started: -")                                                          \
  X(flight_score_total_var, text, "-")                                                                \
  X(flight_score_last_event_var, text, "No score events yet.")                                        \
  X(flight_score_recent_var, text, "No recent score events.")                                         \
  X(about_profile_var, text, "-")                                                                     \
  X(about_paths_var, text, "-")                                                                       \
  X(simbrief_status_var, text, "Status: MISSING")                                                     \
  X(start_simbrief_status_var, text, "No SimBrief attached")                                          \
  X(session_identity_status_var, text,                                                                \
    "Detected aircraft: Unknown\nEffective profile: default\nProfile state: Provisional\n"            \
    "Identity source: Provisional start\nSimBrief: Not attached")                                     \
  X(start_button_state_var, text, "Start available")                                                  \
  X(start_button_reason_var, text, "")                                                                \
  /* Listeners, the NAV/FMA research probe and the MSFS connector (Sensors page). */                  \
  X(msfs_udp_listener_status_var, text, "STOPPED")                                                    \
  X(msfs_udp_packet_count_var, text, "Packets: 0")                                                    \
  X(msfs_udp_last_packet_var, text, "Last packet: -")                                                 \
  X(msfs_udp_payload_keys_var, text, "Raw payload keys: 0")                                           \
  X(xplane_udp_status_var, text, "X-Plane listener: STOPPED")                                         \
  X(xplane_udp_mode_var, text, "Source mode: RREF")                                                   \
  X(xplane_udp_endpoint_var, text, "Endpoint: 0.0.0.0:50000")                                         \
  X(xplane_udp_note_var, text, "")                                                                    \
  X(nav_fma_probe_status_var, text, "Research probe enabled; select Zibo profile and start X-Plane.") \
  X(msfs_connector_detect_var, text, connector_text_start(ConnectorText::detect))                     \
  X(msfs_connector_status_var, text, connector_text_start(ConnectorText::status))                     \
  X(msfs_connector_last_launch_var, text, connector_text_start(ConnectorText::last_launch))           \
  X(msfs_connector_note_var, text, connector_text_start(ConnectorText::note))                         \
  X(msfs_link_headline_var, text, connector_text_start(ConnectorText::link_headline))                 \
  X(msfs_link_subtext_var, text, connector_text_start(ConnectorText::link_subtext))                   \
  /* Client updates, the Sensor Debug page, the setup hint and pilot chat. */                         \
  X(update_status_var, text, "No update check yet.")                                                  \
  X(update_version_var, text, "Current: " + core::strip_client_version_prefix(app_version))           \
  X(update_notes_var, text, "No release notes.")                                                      \
  X(fenix_profile_note_var, text, "")                                                                 \
  X(fenix_stream_note_var, text, "")                                                                  \
  X(fenix_raw_json_toggle_var, text, "Show Full Raw JSON")                                            \
  X(setup_hint_var, text, "")                                                                         \
  X(chat_state_var, text, "Disconnected")                                                             \
  X(chat_feedback_var, text, "Open Chat to connect to the Pilot Lounge.")                             \
  X(chat_counter_var, text, "0 / 500")                                                                \
  X(pilot_chat_toast_detail_var, text, "New message")                                                 \
  /* The settings form: what the pilot enters and ticks. */                                           \
  X(server_var, text, "")                                                                             \
  X(api_key_var, text, "")                                                                            \
  X(sim_mode_var, text, "")                                                                           \
  X(flight_mode_var, text, "")                                                                        \
  X(xplane_profile_var, text, "")                                                                     \
  X(msfs_profile_var, text, "")                                                                       \
  X(fallback_category_var, text, "")                                                                  \
  X(msfs_udp_bind_host_var, text, "")                                                                 \
  X(msfs_udp_port_var, text, "")                                                                      \
  X(dep_var, text, "")                                                                                \
  X(arr_var, text, "")                                                                                \
  X(aircraft_var, text, "")                                                                           \
  X(runway_var, text, "")                                                                             \
  X(simbrief_user_var, text, "")                                                                      \
  X(simbrief_ofp_var, text, "")                                                                       \
  X(msfs_connector_auto_start_var, flag, "")                                                          \
  X(diagnostic_telemetry_enabled_var, flag, "1")                                                      \
  X(forensic_enabled_var, flag, "")                                                                   \
  X(sensor_audit_enabled_var, flag, "1")                                                              \
  X(pilot_chat_visual_notifications_var, flag, "1")                                                   \
  X(pilot_chat_sound_notifications_var, flag, "1")                                                    \
  X(passenger_reactions_enabled_var, flag, "")                                                        \
  X(passenger_reactions_volume_var, integer, "35")                                                    \
  X(auto_update_enabled_var, flag, "1")                                                               \
  X(update_channel_var, text, "")                                                                     \
  X(install_updates_on_exit_var, flag, "")                                                            \
  X(allow_prerelease_var, flag, "")                                                                   \
  X(native_window_frame_var, flag, "")                                                                \
  X(config_hint_var, text, "")

// A new variable needs just one line in the list above: its member, its initialiser and its Tcl
// name all come from that line. Renaming an entry renames the Tcl variable too, because the name
// is made from the member's spelling, so a Tk option or script that spells the old name must
// change with it. The kind must be one of the values of TkVariable::Kind. First values are written
// as text for every kind, such as "1" for a flag and "35" for the integer
// passenger_reactions_volume_var.
class WindowVariables {
 public:
  // The parameter names in the constructor's definition are part of the list's contract. The first
  // values are pasted in there as expressions, and update_version_var uses app_version by name, so
  // renaming that parameter breaks the build. The version text is needed only while the
  // constructor runs, since the label is built as a new string. The interpreter is different: its
  // address is kept in interp_ without ownership, so it should live at least as long as this
  // object.
  WindowVariables(tk::Interp& interp, std::string_view app_version);
  // A copy would be a second set of members over the same Tcl names, since a name depends only on
  // the member and not on the object. Declaring the copy operations also leaves the class without
  // implicit moves, so the object stays where it was built and a reference to one of its variables
  // holds for its whole life.
  WindowVariables(const WindowVariables&) = delete;
  // Since a whole set cannot be assigned, the form cannot be reset by laying a fresh object over
  // this one; values change one variable at a time.
  WindowVariables& operator=(const WindowVariables&) = delete;

 private:
  // First, so that the variables below can follow it in one list.
  [[maybe_unused]] tk::Interp* interp_;

 public:
// The kind and the first value are dropped here, so X(chat_counter_var, text, "0 / 500") declares
// just TkVariable chat_counter_var. This keeps the header free of the declarations that some first
// values need, such as connector_text_start; only the source file with the constructor must
// include them. It also means that text, flag and integer variables share one C++ type. The kind
// is known only at run time, and the compiler will not notice if a flag is used as text.
#define FLYVANE_WINDOW_VARIABLE_MEMBER(name, kind, initial) TkVariable name;
  // The members are declared in list order, and C++ initialises them in that order whatever the
  // initialiser list says. Both come from the same list, so the two orders agree: page_title_var
  // is made first and config_hint_var last, and destruction runs the other way. A first value must
  // therefore not read a variable further down the list. Entering a name twice fails to compile,
  // as the member would be declared twice. The list macro stays defined after this header because
  // the constructor's source file expands it again.
  FLYVANE_WINDOW_VARIABLES(FLYVANE_WINDOW_VARIABLE_MEMBER)
#undef FLYVANE_WINDOW_VARIABLE_MEMBER
};

// "::flyvane::<name>", the Tcl name of the window variable `name`.
[[nodiscard]] std::string window_variable_name(std::string_view name);

}  // namespace flyvane_v2::launcher
