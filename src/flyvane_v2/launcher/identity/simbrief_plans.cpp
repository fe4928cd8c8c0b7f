/*
 * Chooses which of the four held SimBrief plans speaks for a flight and prepares the form that
 * travels with it. The session setters store each snapshot beside its context form;
 * resolve_payload_for_context reads those ready forms first and falls back on the attached and
 * fetched plans.
 */
#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"

#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

namespace flyvane_v2::launcher {

namespace {

std::optional<Json> context_form(const std::optional<Json>& snapshot) {
  if (!snapshot || !snapshot->is_object()) return std::nullopt;
  return core::simbrief_session_context_form(*snapshot);
}

}  // namespace

Json SimBriefPlans::start_source() const {
  if (attached_ && attached_->is_object()) return *attached_;
  return last_fetched_.value_or(Json());
}

const Json* SimBriefPlans::session_context_plan() const {
  for (const std::optional<Json>* plan : {&active_session_, &starting_session_, &attached_, &last_fetched_}) {
    // The pointer leads into the held plan itself, so it must not be kept past the next change of
    // that plan.
    if (*plan && (*plan)->is_object()) return &**plan;
  }
  return nullptr;
}

std::string SimBriefPlans::session_context_plan_status() const {
  const Json* plan = session_context_plan();
  if (plan == nullptr) return "missing";
  return core::normalize_simbrief_status(plan->contains("status") ? (*plan)["status"] : Json());
}

Json SimBriefPlans::resolve_payload_for_context() const {
  if (active_context_) return *active_context_;
  if (starting_context_) return *starting_context_;
  if (attached_ && attached_->is_object()) return *attached_;
  return core::build_active_session_simbrief_snapshot(last_fetched_.value_or(Json()), "");
}

void SimBriefPlans::set_starting_session(std::optional<Json> snapshot) {
  // The form has to be made before the snapshot is moved from on the next line. Setting both
  // together keeps them in step: a missing or non-mapping snapshot also clears the earlier form.
  starting_context_ = context_form(snapshot);
  starting_session_ = std::move(snapshot);
}

void SimBriefPlans::set_active_session(std::optional<Json> snapshot) {
  active_context_ = context_form(snapshot);
  active_session_ = std::move(snapshot);
}

bool SimBriefPlans::start_requires_simbrief_capture(const core::LauncherSettings& settings) const {
  return core::start_requires_simbrief_capture(attached_.value_or(Json()), settings);
}

}  // namespace flyvane_v2::launcher
