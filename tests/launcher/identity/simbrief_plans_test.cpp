#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::parse_json;

TEST(SimbriefPlans, ContextResolutionOrderAndCopies) {
  const Json foreign_active = parse_json(R"({"status": " Linked ", "ofp_pdf_url": "https://evil.example/ofp/a.pdf"})");
  const Json starting = parse_json(R"({"status": "LINKED", "ofp_pdf_url": "https://www.simbrief.com/ofp/a.pdf"})");
  const Json attached = parse_json(R"({"status": "linked", "ofp_pdf_url": "https://evil.example/ofp/a.pdf"})");
  const Json fetched = parse_json(R"({"status": "linked", "identity_match": true, "ofp_id": "7"})");

  SimBriefPlans plans;
  EXPECT_EQ(pyjson::dumps(plans.resolve_payload_for_context()),
            R"({"status": "missing", "attached": false, "identity_match": false, )"
            R"("active_session_snapshot_present": false, "session_id": "", "source_ofp_id_present": false, )"
            R"("rejection_reason": "no_plan_selected"})");
  plans.set_last_fetched(fetched);
  EXPECT_EQ(plans.resolve_payload_for_context()["attached"], true) << "an exact last fetched plan, for no session";
  EXPECT_EQ(plans.resolve_payload_for_context()["session_id"], "");
  plans.set_attached(attached);
  EXPECT_EQ(plans.resolve_payload_for_context(), attached) << "the attached plan as it stands, link untested";
  plans.set_starting_session(starting);
  EXPECT_EQ(plans.resolve_payload_for_context()["status"], "linked");
  plans.set_active_session(foreign_active);
  Json resolved = plans.resolve_payload_for_context();
  EXPECT_EQ(resolved["status"], "partial") << "a refused link is no exact plan";
  resolved["status"] = "changed";
  EXPECT_EQ((*plans.active_session())["status"], " Linked ") << "the stored payload is never the one handed out";
  EXPECT_EQ(plans.resolve_payload_for_context()["status"], "partial");
  plans.forget_session_plans();
  EXPECT_EQ(plans.resolve_payload_for_context(), attached);
}

}  // namespace
}  // namespace flyvane_v2::launcher
