/*
 * Puts the audit library's evidence recorder behind the launcher's own NavFmaEvidence interface.
 * The factory translates the launcher's config into recorder options and wraps the new recorder in
 * an adapter, which forwards calls and shares ownership of it. Code that needs the recorder itself
 * gets it back through audit_recorder, and shutdown moves the closing onto a joiner's thread.
 */
#include "flyvane_v2/launcher/sensors/nav_fma_evidence_adapter.hpp"

#include "flyvane_v2/audit/nav_evidence.hpp"

namespace flyvane_v2::launcher {

namespace ne = audit::nav_evidence;

namespace {

class NavFmaEvidenceAdapter final : public NavFmaEvidence {
 public:
  // The recorder must not be null: the methods and the destructor dereference it without a test.
  explicit NavFmaEvidenceAdapter(std::shared_ptr<ne::NavFmaEvidence> recorder) : recorder_(std::move(recorder)) {}
  ~NavFmaEvidenceAdapter() override {
    // A recorder dropped without its close still ends: finished and stopped, not waited for.
    recorder_->close(0.0);
  }

  void start() override { (void)recorder_->start(); }
  [[nodiscard]] bool active() const override { return recorder_->active(); }
  [[nodiscard]] std::optional<std::string> operational_session_id() const override {
    // Held in a local because the entry found below points into it; the id is copied out before it
    // goes.
    const Json stats = recorder_->stats();
    const Json* id = find_entry(stats, "operational_session_id");
    return id != nullptr && id->is_string() ? std::optional<std::string>(id->get<std::string>()) : std::nullopt;
  }
  [[nodiscard]] Json stats() const override { return recorder_->stats(); }
  [[nodiscard]] Json bundle_snapshot() const override { return recorder_->bundle_snapshot(); }
  [[nodiscard]] bool privacy_managed() const override { return recorder_->privacy_managed(); }
  bool mark(std::string_view label) override { return recorder_->mark(label); }
  // Without a flight id the recorder still gets a call, with an empty object.
  void metadata_update(std::optional<std::int64_t> flight_id) override {
    Json updates = Json::object();
    if (flight_id) updates["flight_id"] = *flight_id;
    recorder_->metadata_update(updates);
  }
  void finish(std::string_view reason) override { recorder_->finish(reason); }
  void opt_out(std::string_view reason) override { (void)recorder_->opt_out(reason); }
  void close(double timeout_sec) override { recorder_->close(timeout_sec); }
  // The recorder observes both simulators' feeds, but at most one of the two getters returns it:
  // with simulator "msfs" this one does and xplane_feed gives null. The caller shares ownership,
  // so a feed can keep the recorder alive after the adapter is gone.
  std::shared_ptr<core::MSFSSensorAuditObserver> msfs_feed() override {
    return recorder_->simulator() == "msfs" ? recorder_ : nullptr;
  }
  std::shared_ptr<core::XPlaneSensorAuditObserver> xplane_feed() override {
    return recorder_->simulator() == "xplane" ? recorder_ : nullptr;
  }

  const std::shared_ptr<ne::NavFmaEvidence>& recorder() const noexcept { return recorder_; }

 private:
  std::shared_ptr<ne::NavFmaEvidence> recorder_;
};

}  // namespace

// An absent profile becomes an empty string, while the other absent optionals leave the defaults
// in Options untouched. The recorder is created here, but start() is left to the caller.
std::shared_ptr<NavFmaEvidence> make_nav_fma_evidence(const NavFmaEvidenceConfig& config) {
  ne::Options options;
  options.config_dir = config.config_dir;
  options.effective_profile = config.effective_profile.value_or("");
  options.client_version = config.client_version;
  options.server_url = config.server_url;
  options.api_key = config.api_key;
  options.enabled = config.enabled;
  if (config.operational_session_id) options.operational_session_id = *config.operational_session_id;
  if (config.client_flight_id) options.client_flight_id = *config.client_flight_id;
  if (config.flight_id) options.flight_id = *config.flight_id;
  if (config.aircraft_icao) options.aircraft_icao = *config.aircraft_icao;
  options.simulator = config.simulator;
  options.automatic_enabled = config.automatic_enabled;
  options.privacy_managed = config.privacy_managed;
  // A factory that returns null keeps the recorder from getting an inner runtime; otherwise
  // runtime_factory keeps its default.
  if (!config.inner_runtime_allowed) {
    options.runtime_factory = [](audit::SensorAuditRuntime::EnvironmentArgs) {
      return std::unique_ptr<audit::SensorAuditRuntime>();
    };
  }
  return std::make_shared<NavFmaEvidenceAdapter>(ne::NavFmaEvidence::create(std::move(options)));
}

// Null when the object is another implementation of the interface. The result shares ownership,
// yet the adapter's destructor closes the recorder even while such a copy is held.
std::shared_ptr<audit::nav_evidence::NavFmaEvidence> audit_recorder(const NavFmaEvidence& recorder) {
  const auto* adapter = dynamic_cast<const NavFmaEvidenceAdapter*>(&recorder);
  return adapter != nullptr ? adapter->recorder() : nullptr;
}

// The closure owns the recorder, so it lives until the close has run even if the caller drops its
// own pointer. The close has its own time-out, apart from the bound given to the joiner. When the
// last owner goes, the adapter's destructor calls close once more, so a repeated close has to stay
// harmless.
void start_nav_evidence_shutdown(ExitJoiner& joiner, std::shared_ptr<NavFmaEvidence> recorder) {
  if (!recorder) return;
  joiner.start(std::string(ne::SHUTDOWN_THREAD_NAME), [recorder = std::move(recorder)] { recorder->close(NAV_EVIDENCE_CLOSE_TIMEOUT_SEC); },
               NAV_EVIDENCE_SHUTDOWN_BOUND_SEC);
}

}  // namespace flyvane_v2::launcher
