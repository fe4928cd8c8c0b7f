// Which registered X-Plane profile a listener payload shows, and why: probe datarefs of
// the detection registry matched to the payload's keys, the identity rules of the
// add-ons that need them (exact identities, FlightFactor 777 v2, Zibo and LevelUp, the
// Felis Tu-154, the strict ToLiss A330-900 and C750) and a family fallback. The trace is a plain mapping
// the caller owns; equal detection inputs are answered from a small shared cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/c750_detection.hpp"

namespace flyvane_v2::core {

class ProfileLoader;
class XPlanePayloadView;

// Keys: "reason", "selected_profile" (a profile or null), "family_fallback", "identity",
// "profiles" (registered profiles with a probe present: "probe_count", "present_probes",
// "matched_probes", "active_probes"), and for decided outcomes "is_exact",
// "is_conflicted" and "matched_evidence". Without a loader, a non-empty mapping is
// reduced to its detection subset (freshness entries to their boolean "fresh", all the
// trace reads of them) and the trace of that subset is cached (8 entries,
// least recently used dropped) under its JSON text with sorted keys; with a loader, or
// when the subset does not encode as strict JSON within 16384 characters, it is computed
// directly. Never fails on a bad payload.
[[nodiscard]] Json trace_xplane_profile_detection(const Json& payload, const ProfileLoader* loader = nullptr);

struct XPlaneTraceCacheStats {
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  std::size_t entries = 0;
};
// Cumulative for the process.
[[nodiscard]] XPlaneTraceCacheStats xplane_trace_cache_stats();
// Drops the cached traces (the counters stay).
void clear_xplane_trace_cache();

// (the trace's selected profile or absent, its reason; "no_registered_probe_match" when
// it gives none).
[[nodiscard]] std::pair<std::optional<std::string>, std::string> resolve_xplane_profile_from_payload(
    const Json& payload, const ProfileLoader* loader = nullptr);
// The same without a loader for a published payload: a typed freshness map is read entry by
// entry, and the payload's JSON is written only where the whole payload is read (a detection
// subset that cannot be a cache key).
[[nodiscard]] std::pair<std::optional<std::string>, std::string> resolve_xplane_profile_from_published(
    const XPlanePayloadView& payload);

// The trace of a published payload, as trace_xplane_profile_detection(payload.json()) gives
// it, its freshness read as by resolve_xplane_profile_from_published.
[[nodiscard]] Json trace_published_xplane_profile_detection(const XPlanePayloadView& payload);

// True when the value of a probe counts as evidence: a true boolean, a finite number
// beyond 1e-06 in magnitude, or text that is not a placeholder ("0", "off", "none", ...)
// and not a number within 1e-06 of zero.
[[nodiscard]] bool xplane_probe_value_is_evidence(const Json& value);

// What the window's detection observation reads for one payload.
struct XPlaneObservationEvidence {
  Json toliss;  // resolve_toliss_profile_detection's mapping form
  C750DetectionResult c750;
  Json trace;
};
// Computed once per distinct detection subset (8 entries) and handed out as copies.
[[nodiscard]] XPlaneObservationEvidence resolve_xplane_observation_evidence(const Json& payload);
// The same evidence without a copy: a cache hit hands out the cached record itself, so
// equal detection inputs give the same pointer while the entry stays cached.
[[nodiscard]] std::shared_ptr<const XPlaneObservationEvidence> resolve_xplane_observation_evidence_shared(
    const Json& payload);
// The same for a published payload, its freshness read as by resolve_xplane_profile_from_published.
[[nodiscard]] std::shared_ptr<const XPlaneObservationEvidence> resolve_published_xplane_observation_evidence(
    const XPlanePayloadView& payload);

// Where the detection subset reads a payload, found from its keys alone: the positions of
// the members kept as written, of the identity record and of the freshness map; `whole` when
// a published body's subset would take a freshness member the body leaves null.
struct XPlaneSubsetPlan {
  std::vector<std::uint32_t> kept;
  std::optional<std::uint32_t> identity;
  std::optional<std::uint32_t> freshness;
  bool whole = false;
};

// One reader's published payloads, one after another. Datagram after datagram the keys stay
// and the values the detection reads mostly do too: a payload with the last one's keys in
// the same order, and exactly its values (kinds, texts, float bits) and freshness words
// wherever the detection reads, is answered with the last evidence without building its
// subset. The detection reads the subset's members and what the tracker's identity read
// takes: the identity aliases, the maker and adapter hints, "simulator" and "sim". Not for
// sharing between threads.
class XPlaneEvidenceCarry {
 public:
  // What resolve_published_xplane_observation_evidence gives `payload` (not null);
  // `reads_same` is set when the payload reads to the detection exactly as the last one
  // given here did.
  [[nodiscard]] std::shared_ptr<const XPlaneObservationEvidence> evidence(
      const std::shared_ptr<const XPlanePayloadView>& payload, bool& reads_same);
  // True when `payload` is the last one given.
  [[nodiscard]] bool holds(const std::shared_ptr<const XPlanePayloadView>& payload) const noexcept {
    return last_ != nullptr && last_ == payload;
  }
  // Lets the last payload go: the next one is read whole.
  void forget() noexcept;

 private:
  [[nodiscard]] bool same_keys_(const Json& body) const;
  [[nodiscard]] bool reads_same_(const XPlanePayloadView& next);
  void plan_(const Json& body);

  std::shared_ptr<const XPlanePayloadView> last_;  // typed, unwritten when given, a mapping
  std::shared_ptr<const XPlaneObservationEvidence> evidence_;  // last_'s, when its subset was a cache key
  XPlaneSubsetPlan subset_;               // for last_'s keys
  std::vector<std::uint32_t> compared_;  // members compared: the subset's kept ones and the tracker's
  // Where the freshness entries the detection reads (the kept members', then the ones read
  // always) stand in a map of the key layout `places_layout_`; npos where it holds none.
  std::pair<std::uint64_t, std::size_t> places_layout_{};
  std::vector<std::size_t> places_;
};

// One reader's traces of its published payloads, one after another: a payload with the last
// one's keys in the same order keeps the subset's plan, and one whose detection subset is
// exactly the last one's (kinds, texts, float bits, freshness words) is answered with the
// last trace, without the subset's text or the shared cache. A carried answer counts as a
// cache hit; emptying the cache lets the carried trace go too. Not for sharing between threads.
class XPlaneTraceCarry {
 public:
  // What trace_published_xplane_profile_detection gives `payload`; valid until the next call.
  [[nodiscard]] const Json& trace(const XPlanePayloadView& payload);
  // Lets the last payload go: the next one is planned and traced anew.
  void forget() noexcept;

 private:
  [[nodiscard]] bool same_keys_(const Json& body) const;

  std::vector<std::string> keys_;  // the planned body's, in order
  XPlaneSubsetPlan plan_;          // for keys_
  bool planned_ = false;
  std::optional<Json> subset_;     // the last traced subset, when it was a cache key
  std::uint64_t cache_generation_ = 0;  // of the shared cache when subset_ was traced
  Json trace_;
};

}  // namespace flyvane_v2::core
