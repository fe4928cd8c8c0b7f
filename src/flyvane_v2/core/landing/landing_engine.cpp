/*
 * Runs each telemetry sample through the approach, touchdown and rollout engines and gathers their
 * reports in one LandingReport that lives as long as the engine. Touchdown has to run before
 * rollout, which takes the detection and its time from the touchdown report. Each stage has its
 * own try block, so a failure becomes text in messages and the next stage still runs.
 * refresh_summary comes last and derives flags from the stored reports; flags and messages only
 * grow.
 */
#include "flyvane_v2/core/landing/landing_engine.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

// The kind of the exception being handled, without namespace: a profile load failure by its
// own kind name ("JSONDecodeError"), anything else by its class name ("runtime_error").
std::string current_error_kind() {
  // Rethrows the exception in flight to sort it by type, so this may be called only from inside a
  // catch handler; with no active exception the bare throw would terminate the program.
  try {
    throw;
  } catch (const ProfileLoadError& e) {
    return e.kind_name();
  } catch (...) {
  }
  // The inner handler has ended here, so the caller's exception is the current one again.
  std::string name = current_exception_type_name();
  // The scope search stops at the first '<', so a "::" among template arguments is not taken for
  // the class's own scope: "a::B<c::D>" becomes "B<c::D>".
  const std::size_t template_start = name.find('<');
  const std::size_t scope = name.rfind("::", template_start);
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

// The engine's report, or null when asking for it fails.
template <class Engine>
auto safe_report(const Engine& engine) -> std::remove_cvref_t<decltype(engine.report())> {
  try {
    return engine.report();
  } catch (const std::exception&) {
    // Null is acceptable as a report: update and refresh_summary test each one before reading it.
    return nullptr;
  }
}

}  // namespace

LandingEngine::LandingEngine(std::shared_ptr<ApproachEngine> approach_engine,
                             std::shared_ptr<TouchdownEngine> touchdown_engine,
                             std::shared_ptr<RolloutEngine> rollout_engine)
    : approach_engine_(approach_engine ? std::move(approach_engine) : std::make_shared<ApproachEngine>()),
      touchdown_engine_(touchdown_engine ? std::move(touchdown_engine) : std::make_shared<TouchdownEngine>()),
      rollout_engine_(rollout_engine ? std::move(rollout_engine) : std::make_shared<RolloutEngine>()),
      report_(std::make_shared<LandingReport>()) {
  // No summary yet: a new landing engine has no flags even over engines that saw a touchdown.
  report_->approach = safe_report(*approach_engine_);
  report_->touchdown = safe_report(*touchdown_engine_);
  report_->rollout = safe_report(*rollout_engine_);
}

const std::shared_ptr<LandingReport>& LandingEngine::update(const std::shared_ptr<const TelemetrySample>& sample,
                                                            const adapters::ProfileArgument& profile) {
  if (!sample) throw std::invalid_argument("landing update needs a sample");
  // These copies hold the previous reports. A stage that throws leaves its copy unassigned, so the
  // old report is what gets stored again below.
  std::shared_ptr<ApproachReport> approach = report_->approach;
  std::shared_ptr<TouchdownReport> touchdown = report_->touchdown;
  std::shared_ptr<RolloutReport> rollout = report_->rollout;

  try {
    approach = approach_engine_->update(*sample, profile);
  } catch (const std::exception&) {
    record_failure("approach_update_failed", "Approach update failed: ");
  }
  try {
    touchdown = touchdown_engine_->update(sample);
  } catch (const std::exception&) {
    record_failure("touchdown_update_failed", "Touchdown update failed: ");
  }
  // Read after the touchdown stage, so a touchdown found in this sample reaches the rollout engine
  // in the same call. If that stage failed, its previous report supplies both values.
  const bool touchdown_detected = touchdown && touchdown->touchdown_detected;
  const std::optional<double> touchdown_ts = touchdown ? touchdown->touchdown_ts : std::nullopt;
  try {
    rollout = rollout_engine_->update(sample, touchdown_detected, touchdown_ts);
  } catch (const std::exception&) {
    record_failure("rollout_update_failed", "Rollout update failed: ");
  }

  // Only the pointers inside the report are replaced; a caller holding report() sees the new state
  // without asking again.
  report_->approach = std::move(approach);
  report_->touchdown = std::move(touchdown);
  report_->rollout = std::move(rollout);
  refresh_summary();
  return report_;
}

// Call only from a catch block, as current_error_kind needs the active exception. A stage that
// fails alike on every sample adds its code and sentence once; a new error kind adds just another
// sentence, such as "Rollout update failed: runtime_error."
void LandingEngine::record_failure(const char* code, const char* sentence) {
  append_unique(code);
  append_unique(sentence + current_error_kind() + ".");
}

void LandingEngine::refresh_summary() {
  const LandingReport& r = *report_;
  if (r.approach && r.approach->marker_500.reached) add_flag("approach_500_reached");
  if (r.touchdown && r.touchdown->touchdown_detected) add_flag("touchdown_detected");
  if (r.rollout && r.rollout->rollout_started) add_flag("rollout_started");
  if (r.rollout && r.rollout->rollout_completed) add_flag("rollout_completed");
  // Stays true for later samples once reached, hence append_unique and not a plain append.
  if (r.touchdown && r.touchdown->touchdown_detected && r.rollout && r.rollout->rollout_completed) {
    append_unique("Landing flow reached touchdown and rollout completion.");
  }
}

void LandingEngine::add_flag(const char* flag) {
  std::vector<std::string>& flags = report_->flags;
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.emplace_back(flag);
}

void LandingEngine::append_unique(const std::string& message) {
  std::vector<std::string>& messages = report_->messages;
  if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(message);
}

}  // namespace flyvane_v2::core
