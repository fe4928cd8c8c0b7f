#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"

namespace flyvane_v2::launcher {

Json SimBriefPlans::start_source() const {
  if (attached_ && attached_->is_object()) return *attached_;
  return last_fetched_.value_or(Json());
}

const Json* SimBriefPlans::session_context_plan() const {
  for (const std::optional<Json>* plan : {&active_session_, &starting_session_, &attached_, &last_fetched_}) {
    if (*plan && (*plan)->is_object()) return &**plan;
  }
  return nullptr;
}

}  // namespace flyvane_v2::launcher
