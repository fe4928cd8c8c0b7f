/*
 * Decides from consent and capability whether a body may carry raw blocks, removes them if not,
 * and records the decision in the payload's metadata. The decision is made once, before the body
 * is touched, so the removal and the marker agree. The removal walks the payload with an explicit
 * stack that also enforces the depth and container limits, counting a block kept beside the body
 * as if it were in place. The marker is written last, so a body that fails the walk gets none.
 */
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"

#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::diagnostic_privacy {
namespace {

Error value_error(const char* message) { return Error{"ValueError", message}; }

// Needs active consent, an accepted capability and a stamp from 0 to 30 seconds old. With a stamp
// of 100, a `now` of 130 is allowed; 130.5 is too late, and 99 is refused because the stamp lies
// ahead of the clock.
bool raw_capture_allowed(bool consent_active, const CapabilitySnapshot& snapshot, double now) {
  if (!consent_active || !snapshot.capability || !snapshot.cap_at) return false;
  const double age = now - *snapshot.cap_at;
  // NaN fails both comparisons, so a non-finite stamp never counts as current.
  return age >= 0.0 && age <= CAPABILITY_TTL_SEC;
}

void strip_mapping(Json& mapping) {
  auto& object = mapping.get_ref<Json::object_t&>();
  // Erasing a key that is absent does nothing. These erasures come before the freshness lookup
  // because removing a member may move the ones after it and leave an earlier iterator stale.
  for (const std::string_view key : RAW_BLOCKS) object.erase(key);
  object.erase(FORENSIC_BATCH);
  const auto freshness = object.find(std::string_view{"field_freshness"});
  if (freshness == object.end() || !freshness->second.is_object()) return;
  // Only "raw_value" goes from each freshness entry; the entry and its other members stay.
  for (auto& [name, entry] : freshness->second.get_ref<Json::object_t&>()) {
    if (entry.is_object()) entry.get_ref<Json::object_t&>().erase(std::string_view{"raw_value"});
  }
}

// Iterative, each container once; removed blocks are gone before their children could be
// pushed. Children are pushed in reverse so they are taken in document order. A spliced
// block is counted at its placeholder, found by its path (a strip moves the members after
// what it removes), as the containers it holds once stripped, and marked to be written
// stripped.
std::optional<Error> strip_raw_blocks(Json& payload, BodySplice* splice) {
  struct Item {
    Json* value;
    std::size_t depth;
    std::size_t on_path;  // how many of the splice path's members lead here (0: off the path)
  };
  const std::size_t path_length = splice != nullptr ? splice->path.size() : 0;
  // The walk starts at the payload, which is already the first member of the path, hence 1. For a
  // path of payload, a, b the count is 2 at a and 3 at b, where it equals the path length.
  std::vector<Item> stack{{&payload, 0, path_length > 0 && splice->path[0] == "payload" ? 1U : 0U}};
  std::size_t visited = 0;
  std::vector<Item> children;
  while (!stack.empty()) {
    auto [value, depth, on_path] = stack.back();
    stack.pop_back();
    ++visited;
    std::size_t deepest = depth;
    // Without a splice both counts are 0, so the `path_length > 0` test keeps ordinary containers
    // from being taken for the placeholder.
    if (on_path == path_length && path_length > 0 && value->is_object()) {
      const SplicedBlock::Shape shape = splice->block->shape(true);
      splice->stripped = true;
      // The placeholder was already counted above as one container, and the shape includes the
      // block itself, so one is taken off. A block of 5 containers adds 4.
      visited += shape.containers - 1;
      deepest += shape.depth;
    }
    // The limits are inclusive: depth 64 and 100000 containers pass, 65 or 100001 fail. The
    // payload itself is at depth 0.
    if (deepest > MAX_DEPTH || visited > MAX_CONTAINERS) return value_error("diagnostic_wire_projection_too_complex");
    children.clear();
    if (value->is_object()) {
      // Must run before the children are collected: their addresses are kept on the stack, and a
      // later erase in this mapping could invalidate them.
      strip_mapping(*value);
      for (auto& [key, child] : value->get_ref<Json::object_t&>()) {
        if (!child.is_object() && !child.is_array()) continue;
        const bool next = on_path > 0 && on_path < path_length && key == splice->path[on_path];
        children.push_back({&child, depth + 1, next ? on_path + 1 : 0});
      }
    } else {
      for (Json& child : *value) {
        if (child.is_object() || child.is_array()) children.push_back({&child, depth + 1, 0});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return std::nullopt;
}

Json marker(bool consent_active, bool allowed) {
  Json out = Json::object();
  out["schema"] = MARKER_SCHEMA;
  if (allowed) {
    out["state"] = "CONSENTED";
    out["notice"] = NOTICE;
  } else {
    out["state"] = "NOT_AUTHORIZED";
    // With consent off the capability is not consulted, so that reason takes precedence.
    out["reason"] = consent_active ? "SERVER_CAPABILITY_NOT_CURRENT" : "CONSENT_OFF";
  }
  return out;
}

}  // namespace

std::optional<Error> apply_to_envelope(Json& body, const ConsentView* consent, double now_monotonic) {
  return apply_to_envelope(body, nullptr, consent, now_monotonic);
}

std::optional<Error> apply_to_envelope(Json& body, BodySplice* splice, const ConsentView* consent,
                                       double now_monotonic) {
  const bool consent_active = consent != nullptr && !consent->consent_stopped();
  // The capability is asked for only under active consent; otherwise an empty snapshot stands in,
  // which already means not allowed.
  const CapabilitySnapshot snapshot = consent_active ? consent->capability_snapshot() : CapabilitySnapshot{};
  const bool allowed = raw_capture_allowed(consent_active, snapshot, now_monotonic);

  if (!body.is_object()) return std::nullopt;
  auto& top = body.get_ref<Json::object_t&>();
  const auto payload_it = top.find(std::string_view{"payload"});
  if (payload_it == top.end() || !payload_it->second.is_object()) return std::nullopt;
  Json& payload = payload_it->second;
  auto& payload_object = payload.get_ref<Json::object_t&>();

  // Applies even when raw capture is allowed: without the Fenix capability these two sample keys
  // go while the other raw blocks stay.
  if (!(allowed && snapshot.fenix_capability)) {
    const auto sample = payload_object.find(std::string_view{"sample"});
    if (sample != payload_object.end() && sample->second.is_object()) {
      auto& sample_object = sample->second.get_ref<Json::object_t&>();
      sample_object.erase(std::string_view{"fenix_approach_observations"});
      sample_object.erase(std::string_view{"fenix_frame_request_id"});
    }
  }
  if (!allowed) {
    if (std::optional<Error> failure = strip_raw_blocks(payload, splice)) return failure;
  }
  // Runs after the strip, so the marker is not counted against the limits. Metadata that is
  // present but neither null nor a mapping, such as a list, is refused and not overwritten.
  Json& metadata = payload["metadata"];  // created as null when absent
  if (metadata.is_null()) metadata = Json::object();
  if (!metadata.is_object()) return value_error("invalid_diagnostic_metadata");
  metadata[MARKER_KEY] = marker(consent_active, allowed);
  return std::nullopt;
}

}  // namespace flyvane_v2::core::diagnostic_privacy
