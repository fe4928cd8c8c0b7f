// The X-Plane NAV/FMA research probe: opt-in, local-only X-Plane NAV/FMA source discovery.
// Raw values and pilot markers are research evidence, never mode authority. Bounded event
// producer with one local writer; never called by telemetry consumers.
//
// The window builds one only when the environment switches it on and hands it to the
// X-Plane listener. Producers (the listener's receive thread, the Tk thread, whoever starts,
// stops or binds it) take `lock_`; the queue has its own mutex, always taken after it. The
// writer thread "flyvane_v2_nav_fma_probe_writer" is the only consumer of the queue and the
// only writer of the part files in <config>/diagnostics/nav_fma_probe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_event.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_port.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_queue.hpp"

namespace flyvane_v2::core {

// Writes the capture health report of one scope beside its parts and returns its path; the
// offline capture analysis provides it. Failures are thrown (std::system_error for I/O,
// std::invalid_argument or std::domain_error for values); the writer counts them and goes on.
class NavFmaScopeReportWriter {
 public:
  virtual ~NavFmaScopeReportWriter() = default;
  virtual std::filesystem::path write_scope_report(const std::filesystem::path& output_dir,
                                                   const std::string& probe_session_id,
                                                   const std::string& scope_id) = 0;
};

class NavFmaProbe final : public NavFmaProbePort {
 public:
  // Makes and starts the writer thread around `body`; std::system_error when it cannot.
  using ThreadFactory = std::function<std::unique_ptr<NamedThread>(std::function<void()> body)>;
  struct Collaborators {
    ThreadFactory make_thread;  // empty: a daemon NamedThread named WRITER_THREAD_NAME
    // Absent: no health report is written, and each terminal line that would have had one
    // counts in diagnostics' "scope_reports_skipped".
    std::shared_ptr<NavFmaScopeReportWriter> scope_report;
    std::function<std::int64_t()> monotonic_ns;  // empty: the steady clock
  };

  inline static const std::vector<std::string> RESEARCH_PROFILES{"zibo", "levelup"};

  explicit NavFmaProbe(const std::filesystem::path& config_dir,
                       std::int64_t queue_max = nav_fma_probe::PROBE_QUEUE_MAX,
                       std::string_view activation_source = "direct_constructor", Collaborators collaborators = {});
  ~NavFmaProbe() override;
  NavFmaProbe(const NavFmaProbe&) = delete;
  NavFmaProbe& operator=(const NavFmaProbe&) = delete;

  // "EXACT_ZIBO", "LEVELUP_RESEARCH_COMPATIBLE" or "UNSUPPORTED_PROFILE".
  [[nodiscard]] static std::string research_profile_status(std::optional<std::string_view> profile_name);
  // The first 10 hex digits of the SHA-256 of the session id's UTF-8 text.
  [[nodiscard]] static std::string session_token(std::string_view session_id);

  // --- NavFmaProbePort
  bool start(std::string_view profile_name) override;
  bool start(std::string_view profile_name, const std::optional<std::string>& operational_session_id);
  void record_start_error(std::string_view error_type_name) override;
  [[nodiscard]] Json diagnostics() const override;
  void stop(std::string_view reason, double join_timeout_sec) override;
  void stop(std::string_view reason = "listener_stopped") { stop(reason, 2.0); }
  [[nodiscard]] bool active() const override { return active_.load(); }
  [[nodiscard]] std::vector<std::string> extra_datarefs(std::string_view profile_name) const override;
  [[nodiscard]] std::vector<std::string> candidate_datarefs() const override;
  // Non-numeric values are refused with std::invalid_argument; the accounting stays.
  void set_subscription_accounting(const Json& values) override;
  void observe_packet(std::span<const std::pair<std::int64_t, double>> values,
                      std::span<const std::pair<std::int64_t, std::string>> index_to_dataref,
                      const NavFmaProbePacket& packet) override;
  [[nodiscard]] bool offers_observation_snapshot() const override { return true; }
  [[nodiscard]] std::optional<Json> observation_snapshot(std::int64_t monotonic_ns) override;
  void bind_session(const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) override;
  bool mark(std::string_view marker_type) override { return mark(marker_type, ""); }
  bool mark(std::string_view marker_type, std::string_view note);
  void end_operational_session(std::string_view reason) override;

  [[nodiscard]] std::string session_id() const;
  [[nodiscard]] const std::filesystem::path& output_dir() const noexcept { return output_dir_; }
  [[nodiscard]] std::size_t queue_size() const { return queue_.size(); }

 private:
  using Identity = nav_fma_probe::ProbeIdentity;
  using Event = nav_fma_probe::ProbeEvent;
  using SuppressedCounts = std::vector<std::pair<std::string, std::int64_t>>;
  static constexpr std::size_t kCandidates = 33;

  // Per-candidate change state of the current scope, by catalogue position.
  struct CandidateState {
    std::optional<double> previous;
    std::optional<std::int64_t> last_admitted_ns;
    std::optional<double> snapshot_value;
    std::int64_t snapshot_ns = 0;
    bool heartbeat_seen = false;
  };

  [[nodiscard]] const std::shared_ptr<const Identity>& identity_locked();
  void identity_changed_locked() { identity_.reset(); }
  [[nodiscard]] Event event_locked(std::string_view event_type, std::optional<std::int64_t> monotonic_ns = std::nullopt,
                                   std::string_view utc_timestamp = {});
  bool enqueue_locked(Event event);
  void emit(Event event);
  void record_queue_drop_locked(const Event& event);
  void end_operational_session_locked(std::string_view reason);
  [[nodiscard]] std::string make_flight_scope_locked(std::string_view session_id,
                                                     const std::optional<std::string>& flight_id) const;
  void reset_scope_counters_locked();
  void clear_snapshot_locked();
  [[nodiscard]] std::int64_t now_ns() const;

  // The writer (nav_fma_probe_writer.cpp).
  void write_loop();
  void prune_files(const std::optional<std::string>& protect_scope);
  void writer_error_path(const std::string& type_name, const std::optional<Event>& in_hand);

  const std::filesystem::path output_dir_;
  const std::string activation_source_;
  Collaborators collaborators_;
  nav_fma_probe::ProbeEventQueue queue_;

  mutable std::mutex lock_;
  std::unique_ptr<NamedThread> writer_;
  std::atomic<bool> stop_flag_{false};
  std::atomic<bool> active_{false};
  std::vector<std::pair<std::string, std::int64_t>> subscription_accounting_;
  std::string writer_error_;

  // Probe session and scope identity.
  std::string session_id_;
  std::string configured_profile_;
  std::string resolved_profile_;
  std::optional<std::string> aircraft_icao_;
  std::optional<std::array<std::int64_t, 3>> generation_;
  std::optional<std::string> operational_session_id_;
  std::optional<std::string> operational_flight_id_;
  std::int64_t scope_sequence_ = 0;
  std::string retention_scope_id_ = "unbound-0001";
  std::shared_ptr<const Identity> identity_;  // made again after any change above

  std::array<CandidateState, kCandidates> candidates_{};
  std::vector<std::size_t> snapshot_order_;  // positions, in first-stored order
  std::int64_t last_heartbeat_ns_ = 0;

  // Probe-session counters (reset by start).
  std::atomic<std::int64_t> dropped_{0}, high_water_{0}, file_dropped_{0}, written_{0}, changes_written_{0},
      markers_written_{0}, marker_dropped_{0}, terminal_event_dropped_{0}, continuous_noise_suppressed_{0},
      analysis_failures_{0}, scope_reports_skipped_{0};
  SuppressedCounts continuous_suppressed_by_candidate_;
  // Retention-scope counters.
  std::atomic<std::int64_t> scope_queue_dropped_{0}, scope_marker_dropped_{0}, scope_continuous_noise_suppressed_{0};
  SuppressedCounts scope_continuous_suppressed_by_candidate_;
  // Writer-owned.
  std::optional<std::string> writer_scope_id_;
  std::atomic<std::int64_t> writer_scope_file_dropped_{0}, writer_scope_marker_dropped_{0},
      writer_scope_bytes_written_{0}, writer_scope_markers_written_{0};
  std::vector<std::filesystem::path> paths_;
};

}  // namespace flyvane_v2::core
