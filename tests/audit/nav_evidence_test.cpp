// The NAV/FMA passive evidence recorder on its own: value functions, construction and
// summary, queue admission, passive and automatic recording with retention, finalisation,
// the durable files and the restart reader. Real folders, a manual monotonic clock.
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/audit/nav_fields.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "support/env_guard.hpp"
#include "support/fifo_feeder.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"

namespace flyvane_v2::audit::nav_evidence {
namespace {

namespace ep = evidence_policy;
namespace fs = std::filesystem;

// Common ground for the recorder tests: a temporary folder, a clock moved by hand from 1000.0 and
// scoped environment changes. Recorders keep a callback into this object's clock, so a Rig must be
// declared before them and outlive them, and must not be moved once options() has been called.
struct Rig {
  test::TempDir dir{"nav_evidence"};
  test::ManualClock clock{1000.0};
  test::ScopedEnv env;

  Options options(std::string simulator = "xplane") {
    Options o;
    o.config_dir = dir.path();
    o.effective_profile = "default";
    o.client_version = "flyvane-test/2.0";
    o.operational_session_id = "sess-1";
    o.simulator = std::move(simulator);
    o.monotonic = [this] { return clock(); };
    // Hands back an empty pointer, so recorders here have no sensor runtime and the results come
    // from local recording alone.
    o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
    return o;
  }
  std::shared_ptr<NavFmaEvidence> recorder(Options o) { return NavFmaEvidence::create(std::move(o)); }
  std::shared_ptr<NavFmaEvidence> recorder() { return recorder(options()); }
};

// Turns a field key into its index in FIELDS, which is also its index in PassiveItem::fields. An
// unknown key throws, so a renamed field stops the test instead of changing the wrong slot.
std::size_t at(std::string_view key) {
  for (std::size_t i = 0; i < ep::FIELDS.size(); ++i) {
    if (ep::FIELDS[i].key == key) return i;
  }
  throw std::out_of_range("field");
}

// A payload holding every inventory field; `agl_m` and the FD1 mode as given.
Json payload(double fd1 = 0.0, double agl_m = 1000.0, double hdef = 0.0) {
  Json p = Json::object();
  for (const auto& field : ep::FIELDS) p[std::string(field.key)] = 0.0;
  p[std::string(nav_fields::FD1)] = fd1;
  p[std::string(ep::AGL)] = agl_m;
  p[std::string(ep::HDEF)] = hdef;
  p[std::string(ep::GROUND)] = 0.0;
  return p;
}

// Gives each inventory field the same freshness entry. observe_payload needs such a map before it
// can use the payload's AGL as a height; with a null map the height counts as unknown.
Json fresh_map(bool fresh = true) {
  Json f = Json::object();
  for (const auto& field : ep::FIELDS) {
    f[std::string(field.key)] = test::parse_json(fresh ? R"({"fresh": true, "age_sec": 0.2, "source_mode": "rref"})"
                                                       : R"({"fresh": false, "reason": "no data/yet"})");
  }
  return f;
}

// Builds an item for record_item directly, without passing through the queue. The fields start as
// fresh 0.0 and the generations as 1, so two items differ only in what the caller passes. Leaving
// out agl_m makes the height unknown, and leaving out ground makes the ground flag stale.
PassiveItem item(double monotonic, double fd1 = 0.0, std::optional<double> agl_m = 1000.0, double hdef = 0.0,
                 std::optional<double> ground = 0.0) {
  PassiveItem out;
  out.utc = "2026-12-29T20:00:00Z";
  out.monotonic = monotonic;
  out.source_mode = "rref";
  out.effective_profile = "default";
  out.source_generation = 1;
  out.aircraft_identity_generation = 1;
  for (std::size_t i = 0; i < out.fields.size(); ++i) {
    out.fields[i].raw = 0.0;
    out.fields[i].available = true;
    out.fields[i].freshness = "fresh";
  }
  out.fields[at(nav_fields::FD1)].raw = fd1;
  out.fields[at(ep::HDEF)].raw = hdef;
  if (agl_m) {
    out.fields[at(ep::AGL)].raw = *agl_m;
  } else {
    out.fields[at(ep::AGL)].freshness = "stale";
    // Radio altitude must go stale too. The loop above left it a fresh 0.0, and the height would
    // otherwise fall back to it and read 0 ft instead of unknown.
    out.fields[at(ep::RADIO_ALT)].freshness = "stale";
  }
  if (ground) {
    out.fields[at(ep::GROUND)].raw = *ground;
  } else {
    out.fields[at(ep::GROUND)].freshness = "stale";
  }
  return out;
}

// Parses the retained line with the highest sequence number. At least one event must have been
// retained, since back() on an empty list is undefined.
Json last_event(const NavFmaEvidence& r) {
  const auto retained = r.retained();
  return test::parse_json(retained.back().second);
}

// Builds a small automatic record whose type decides its retention class. The padding only
// lengthens the line, which is how the byte budget and the line limit are reached.
Json automatic_record(std::string type, std::size_t padding = 0) {
  Json record = Json::object();
  record["schema_version"] = AUTOMATIC_SCHEMA;
  record["event_type"] = std::move(type);
  record["authority_eligible"] = false;
  if (padding != 0) record["limitation_reason"] = std::string(padding, 'x');
  return record;
}

TEST(NavEvidenceValues, IdentifierAndNumericFollowTheirRules) {
  struct Row {
    const char* name;
    Json value;
    std::optional<std::string> expected;
  };
  // In the last row the slash, the spaces and the exclamation mark drop out while dot, hyphen and
  // underscore stay. A value with nothing left gives no identifier, and so does the number 0,
  // although 7 gives "7".
  const Row rows[] = {
      {"cut to 96", Json(std::string(200, 'a')), std::string(96, 'a')},
      {"spaces and slashes", Json(" / // "), std::nullopt},
      {"zero", Json(0), std::nullopt},
      {"seven", Json(7), "7"},
      {"false", Json(false), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"punctuation removed", Json("ab/c d.e-f_g!"), "abcd.e-f_g"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(identifier(row.value), row.expected);
  }
  EXPECT_TRUE(numeric(Json(std::nan(""))).is_null());
  EXPECT_TRUE(numeric(Json(INFINITY)).is_null());
  // Booleans pass through unchanged, while text is not parsed: "5" becomes null, not 5.
  EXPECT_EQ(numeric(Json(true)), Json(true));
  EXPECT_TRUE(numeric(Json("5")).is_null());
  EXPECT_EQ(numeric(Json(2.5)), Json(2.5));
  const std::string now = utc();
  EXPECT_EQ(now.back(), 'Z');
}

TEST(NavEvidenceValues, DirectFieldsWriterMatchesTheCompactEncoding) {
  PassiveItem item;
  // Values that two encoders could easily write differently: a whole double, exponents at both
  // ends, an integer one above the signed 64-bit maximum, a non-ASCII letter and a nested object.
  const Json values[] = {Json(nullptr), Json(true), Json(false), Json(0), Json(-7), Json(1.0),   Json(1e-05),
                         Json(1e+16),   Json(0.1),  Json(-2.5), Json(std::uint64_t{1} << 63), Json("g\u00e9n"),
                         test::parse_json(R"({"a": [1, 2.5]})")};
  for (std::size_t i = 0; i < item.fields.size(); ++i) {
    FieldRecord& f = item.fields[i];
    // The offsets give the slots of one field different values. For i = 0 raw is null, age_sec is
    // 0, source_generation is 1.0, profile_generation is 1e+16 and the identity generation is the
    // text value.
    f.raw = values[i % std::size(values)];
    f.age_sec = values[(i + 3) % std::size(values)];
    f.source_generation = values[(i + 5) % std::size(values)];
    f.profile_generation = values[(i + 7) % std::size(values)];
    f.aircraft_identity_generation = values[(i + 11) % std::size(values)];
    f.freshness_reason = i % 2 ? Json("no_data") : Json(nullptr);
    f.available = i % 3 == 0;
    f.freshness = i % 2 ? "stale" : "fresh";
    f.source_mode = i % 2 ? "rref" : "unknown";
  }
  std::string direct;
  item.append_fields_compact(direct);
  // Compares bytes, not parsed values, so key order, spacing and number format must all agree
  // between the direct writer and the general encoder.
  EXPECT_EQ(direct, detail::compact_json(item.fields_json()));
}

TEST(NavEvidenceConstruction, SummaryDirectoryAndCatalogs) {
  Rig rig;
  Options o = rig.options();
  o.operational_session_id = "sess/1";
  o.effective_profile = "!!";
  o.flight_id = 123456;
  o.aircraft_icao = "A3 20";
  const auto r = rig.recorder(o);
  const Json s = r->stats();
  // Pins the number of summary keys, and the next two checks pin the order. Keys sorted by name
  // would fail them, as aircraft_icao would come before schema_version. A new key has to be
  // counted here.
  EXPECT_EQ(s.size(), 79u);
  EXPECT_EQ(s.begin().key(), "schema_version");
  EXPECT_EQ((--s.end()).key(), "fslabs_fcu_capture");
  EXPECT_EQ(s["operational_session_id"], "sess1");
  // "!!" has no character left after cleaning, so the profile falls back to "unknown" instead of
  // an empty name.
  EXPECT_EQ(s["effective_profile"], "unknown");
  EXPECT_EQ(s["backend_flight_id"], 123456);
  EXPECT_EQ(s["aircraft_icao"], "A320");
  EXPECT_EQ(s["finish_state"], "not_started");
  EXPECT_EQ(s["local_retention_caps"]["heartbeat"], 31);
  // The folder name is the first 24 hex digits of the SHA-256 of the cleaned id, so the hash is
  // taken of "sess1" and not of "sess/1".
  EXPECT_EQ(r->session_dir(), rig.dir.path() / "passive_nav" / core::sha256_hex("sess1").substr(0, 24));
  // The same sanitised id shares the folder; nothing is created by construction.
  o.operational_session_id = "sess1";
  EXPECT_EQ(rig.recorder(o)->session_dir(), r->session_dir());
  // Neither recorder above may touch the disk before something is persisted.
  EXPECT_FALSE(fs::exists(r->root()));

  // Environment switch off: only the passive inventory's sources are subscribed.
  rig.env.set("FLYVANE_SENSOR_AUDIT_ENABLED", "0");
  const auto restricted = rig.recorder();
  for (const SensorAuditSource& source : restricted->catalog_record().sources) {
    EXPECT_NE(nav_fields::field(source.source), nullptr) << source.source;
  }
  // The switch narrows only what is subscribed. The full catalog stays available and is larger.
  EXPECT_GT(restricted->full_catalog().sources.size(), restricted->catalog_record().sources.size());
  rig.env.set("FLYVANE_SENSOR_AUDIT_ENABLED", "1");
  EXPECT_EQ(rig.recorder()->catalog_record(), rig.recorder()->full_catalog());

  // A missing base catalog leaves the passive extension alone and names the error kind.
  Options broken = rig.options();
  // Fails only when the base catalog is asked for, so the recorder can still be built from the
  // passive part on its own.
  broken.passive_catalog = [](bool include_base) -> std::shared_ptr<const SensorAuditCatalog> {
    if (include_base) throw CatalogError(Error{"FileNotFoundError", "no catalog"}, false, true);
    return nav_fields::passive_catalog(false);
  };
  EXPECT_EQ(rig.recorder(broken)->stats()["catalog_fallback_error"], "FileNotFoundError");

  Options automatic = rig.options("xplane");
  automatic.automatic_enabled = true;
  EXPECT_EQ(rig.recorder(automatic)->stats()["automatic_capture_enabled"], true);
}

TEST(NavEvidenceLifecycle, StartMetadataFinishOptOutAndClose) {
  Rig rig;
  const auto r = rig.recorder();
  // Metadata that arrives after construction goes through the same cleaning, so "flt/9" is stored
  // as "flt9". Binding a flight also sets the time in flight_bound_at_utc.
  r->metadata_update(test::parse_json(R"({"flight_id": 123456, "client_flight_id": "flt/9", "operational_session_id": ""})"));
  Json s = r->stats();
  EXPECT_EQ(s["backend_flight_id"], 123456);
  EXPECT_EQ(s["client_flight_id"], "flt9");
  EXPECT_TRUE(s["operational_session_id"].is_null());
  EXPECT_TRUE(s["flight_bound_at_utc"].is_string());
  EXPECT_TRUE(r->audit_session_uuid().is_null());
  EXPECT_FALSE(r->mark("x")) << "no runtime yet";
  // With no runtime the call returns 0, yet the request is still recorded: the summary shows
  // collection as no longer requested and gives the reason.
  EXPECT_EQ(r->opt_out(), 0);
  EXPECT_EQ(r->stats()["enabled_requested"], false);
  EXPECT_EQ(r->stats()["disabled_reason"], "user_disabled");

  // Never started: close joins nothing and still records the reason.
  r->close();
  EXPECT_FALSE(r->active());
  EXPECT_EQ(r->stats()["detach_reason"], "client_shutdown");

  const auto started = rig.recorder();
  EXPECT_TRUE(started->start());
  // A second start is refused and leaves the running recorder active.
  EXPECT_FALSE(started->start());
  EXPECT_TRUE(started->active());
  // Returns a summary at once while the worker may still be running, so the final state can be
  // read only after the wait below. The reason is cleaned like an identifier, which turns "flight
  // finished!" into "flightfinished".
  const Json finished = started->finish_stats("flight finished!");
  EXPECT_EQ(finished["detach_reason"], "flightfinished");
  ASSERT_TRUE(test::within(60.0, [&] { return !started->worker_alive(); })) << "local only: the worker ends";
  EXPECT_EQ(started->stats()["finish_state"], "local_only");
  EXPECT_EQ(started->stats()["disabled_reason"], "collection_disabled_cooldown");
  started->close();
  // The later close replaces the reason given by finish_stats.
  EXPECT_EQ(started->stats()["detach_reason"], "client_shutdown");
}

// Follows one recorder on a hand-moved clock, so each admission has a single cause. The queue
// sizes add up only because nothing takes items out until drain_queue is called.
TEST(NavEvidenceAdmission, TransitionsHeartbeatsAndQueueLimits) {
  Rig rig;
  const auto r = rig.recorder();
  r->observe_payload(payload(), nullptr, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 0u) << "inactive: nothing";
  EXPECT_EQ(r->stats()["events_observed"], 0);
  // Makes the recorder accept payloads. The identical call before it was ignored and not even
  // counted as observed.
  r->activate_for_test();

  r->observe_payload(payload(), nullptr, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 1u) << "the first payload is critical";
  // Now 0.5 s after the first payload, which is too early. The next advance of 1.5 s brings the
  // distance to exactly 2.0 s, and that is enough, so the interval includes its end.
  rig.clock.advance(0.5);
  r->observe_payload(payload(), nullptr, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 1u) << "no height: 2.0 s between heartbeats";
  EXPECT_EQ(r->stats()["events_observed"], 2);
  rig.clock.advance(1.5);
  r->observe_payload(payload(), nullptr, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 2u);
  // A fresh AGL of 100 m (328 ft) makes heartbeats one a second.
  const Json fresh = fresh_map();
  rig.clock.advance(1.0);
  r->observe_payload(payload(0.0, 100.0), &fresh, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 3u);
  rig.clock.advance(0.5);
  // Half a second after the last admitted payload, so no heartbeat is due even at this height. The
  // following step makes it 1.0 s and is admitted.
  r->observe_payload(payload(0.0, 100.0), &fresh, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 3u);
  rig.clock.advance(0.5);
  r->observe_payload(payload(0.0, 100.0), &fresh, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 4u);

  // Fill to 32: heartbeats refused, a mode change still taken.
  while (r->queue_size() < 32) ASSERT_TRUE(r->enqueue_filler_for_test());
  // A heartbeat is due again after this second, so the refusal comes from the full queue and not
  // from the interval.
  rig.clock.advance(1.0);
  r->observe_payload(payload(0.0, 100.0), &fresh, Json(1), Json(1));
  EXPECT_EQ(r->stats()["local_queue_dropped"], 1);
  EXPECT_EQ(r->stats()["local_critical_events_dropped"], 0);
  r->observe_payload(payload(2.0, 100.0), &fresh, Json(1), Json(1));
  // The mode change enters as item 33, above the 32 where heartbeats stop. The space up to
  // MAX_QUEUE is kept for critical items.
  EXPECT_EQ(r->queue_size(), 33u);
  while (r->queue_size() < MAX_QUEUE) ASSERT_TRUE(r->enqueue_filler_for_test());
  r->observe_payload(payload(3.0, 100.0), &fresh, Json(1), Json(1));
  // At MAX_QUEUE even a mode change is refused. It counts in both totals, so the critical count is
  // a part of the general one: 2 dropped, 1 of them critical.
  EXPECT_EQ(r->stats()["local_queue_dropped"], 2);
  EXPECT_EQ(r->stats()["local_critical_events_dropped"], 1);
  // 33 is the size left by the last admitted payload. The fillers added after it do not raise the
  // mark.
  EXPECT_EQ(r->stats()["local_queue_high_watermark"], 33);
  r->drain_queue();
  // The clock has not moved and the payload repeats the refused one. It is admitted only because a
  // refusal does not store the new mode as already seen; otherwise the change would be lost.
  r->observe_payload(payload(3.0, 100.0), &fresh, Json(1), Json(1));
  EXPECT_EQ(r->queue_size(), 1u) << "the refused change is due again";
  // Only the generation differs from the call before, at the same instant, so nothing else can be
  // the cause.
  r->observe_payload(payload(3.0, 100.0), &fresh, Json(2), Json(1));
  EXPECT_EQ(r->queue_size(), 2u) << "a new connector generation is critical";
}

TEST(NavEvidenceRecording, FirstEventCoalescingTouchdownAndRawChanges) {
  Rig rig;
  const auto r = rig.recorder();
  // 500 m (1640 ft) above ground, airborne: in final, context every 5 s.
  r->record_item(item(10.0, 1.0, 500.0));
  Json e = last_event(*r);
  EXPECT_EQ(e["sequence"], 1);
  EXPECT_EQ(e["event"], "transition");
  EXPECT_EQ(e["event_class"], "MODE_CHANGE_CRITICAL");
  // There is no earlier item to compare with, so the old value of the first event is null.
  EXPECT_TRUE(e["mode_changes"][std::string(nav_fields::FD1)]["old"].is_null());
  EXPECT_EQ(e["schema_version"], PASSIVE_SCHEMA);
  EXPECT_EQ(r->stats()["initial_fields"].size(), ep::FIELDS.size());

  // Nothing changed and only 0.2 s passed, so the item is counted and not stored.
  r->record_item(item(10.2, 1.0, 500.0));
  EXPECT_EQ(r->stats()["local_freshness_coalesced"], 1);
  EXPECT_EQ(r->retained().size(), 1u);

  // 0.05 dots is a raw change, but within 0.5 s of the last event it is coalesced.
  r->record_item(item(10.4, 1.0, 500.0, 0.05));
  // The raw change comes 0.4 s after the event at 10.0. It raises both counters, as it is a
  // coalesced item and a coalesced raw change.
  EXPECT_EQ(r->stats()["raw_changes_coalesced"], 1);
  EXPECT_EQ(r->stats()["local_freshness_coalesced"], 2);
  // At 1.0 s after the last event the time limit no longer holds it back, so only the size of the
  // change decides.
  r->record_item(item(11.0, 1.0, 500.0, 0.04));
  EXPECT_EQ(r->stats()["local_freshness_coalesced"], 3) << "0.04 dots is no raw change";
  // Now both conditions are met: 0.09 dots against the 0.0 of the last event, and 1.5 s after it.
  r->record_item(item(11.5, 1.0, 500.0, 0.09));
  e = last_event(*r);
  EXPECT_EQ(e["event"], "raw_change");
  EXPECT_EQ(e["retention_bucket"], "approach");
  EXPECT_DOUBLE_EQ(e["agl_ft"].get<double>(), 500.0 * 3.280839895);

  // An identity generation change alone: a critical transition of class CONTEXT.
  PassiveItem identity = item(12.0, 1.0, 500.0, 0.09);
  identity.aircraft_identity_generation = 2;
  r->record_item(identity);
  e = last_event(*r);
  EXPECT_EQ(e["event"], "transition");
  EXPECT_EQ(e["event_class"], "CONTEXT");
  EXPECT_EQ(e["retention_bucket"], "final_critical");

  // Touchdown: ground after a height above 50 ft.
  PassiveItem touchdown = item(13.0, 1.0, std::nullopt, 0.09, 1.0);
  // Keeps the generation of the previous item, so that the ground flag and the lost height are the
  // only changes.
  touchdown.aircraft_identity_generation = 2;
  r->record_item(touchdown);
  e = last_event(*r);
  EXPECT_EQ(e["touchdown_anchor"], true);
  EXPECT_EQ(e["retention_bucket"], "mode_critical") << "height unknown";
  EXPECT_TRUE(e["agl_ft"].is_null());

  // Never above 50 ft: no touchdown anchor, whatever the ground flag says.
  const auto low = rig.recorder();
  // 10 m is 32.8 ft, below the 50 ft that must have been passed first.
  low->record_item(item(1.0, 0.0, 10.0, 0.0, 1.0));
  EXPECT_EQ(last_event(*low)["touchdown_anchor"], false);
}

TEST(NavEvidenceRetention, CapsEvictionOrderAndBudget) {
  Rig rig;
  const auto r = rig.recorder();
  // The first event is held outside the class caps, whatever its type, which is why it adds 1 to
  // the totals further down.
  r->record_automatic(automatic_record("PERIODIC_CONTEXT"));  // becomes the first event
  for (int i = 0; i < 17; ++i) r->record_automatic(automatic_record("SOURCE_STALE"));
  Json s = r->stats();
  EXPECT_EQ(s["local_events_evicted"], 1) << "the 17th context record evicts the oldest";
  EXPECT_EQ(s["automatic_events_evicted"], 1);
  EXPECT_EQ(s["local_critical_events_evicted"], 0);
  for (int i = 0; i < 129; ++i) r->record_automatic(automatic_record("RAW_MODE_CHANGE"));
  s = r->stats();
  // The cap for this class is 128, so the 129th record pushes one out. This eviction counts as
  // critical, unlike the context one before.
  EXPECT_EQ(s["local_critical_events_evicted"], 1);
  r->record_automatic(automatic_record("CAPTURE_SUMMARY"));
  const Json terminal = last_event(*r);
  EXPECT_EQ(terminal["retention_bucket"], "automatic_terminal");
  s = r->stats();
  EXPECT_EQ(s["automatic_events_retained"], 1 + 16 + 128 + 1);
  // 1 + 17 + 129 + 1 = 148 records went in and two were evicted, which leaves 146.
  EXPECT_EQ(s["local_events"], 146);
  EXPECT_EQ(s["local_bytes"], static_cast<std::int64_t>(r->projection().size()));
  // The projection is the retained lines in sequence order.
  std::string joined;
  std::int64_t previous = 0;
  for (const auto& [sequence, line] : r->retained()) {
    // Numbers must rise but may have gaps, because an evicted event leaves its number unused.
    EXPECT_GT(sequence, previous);
    previous = sequence;
    joined += line;
  }
  EXPECT_EQ(joined, r->projection());

  // Budget: 13 KB lines past 1.5 MiB evict automatic_context first, final_critical last.
  const auto big = rig.recorder();
  big->record_automatic(automatic_record("RAW_MODE_CHANGE"));
  for (int i = 0; i < 16; ++i) big->record_automatic(automatic_record("SOURCE_STALE", 13000));
  // The counts stay at the caps of 16 and 128, so only the byte budget can evict. The padding
  // alone is 144 * 13000 = 1,872,000 bytes against 1,572,864. Removing all 16 context lines frees
  // about 208,000, which is not enough, so critical lines must go as well.
  for (int i = 0; i < 128; ++i) big->record_automatic(automatic_record("RAW_MODE_CHANGE", 13000));
  s = big->stats();
  EXPECT_LE(s["local_bytes"].get<std::int64_t>(), static_cast<std::int64_t>(RETENTION_BUDGET_BYTES));
  std::size_t context_left = 0;
  for (const auto& [sequence, line] : big->retained()) context_left += line.find("SOURCE_STALE") != std::string::npos;
  EXPECT_EQ(context_left, 0u) << "the context class goes first";
  EXPECT_GT(s["local_critical_events_evicted"].get<std::int64_t>(), 0);

  // Over-long lines are dropped and keep their sequence number used.
  const auto drop = rig.recorder();
  // A line of 13000 padding bytes was stored above, while one of 17000 is over the limit for a
  // single line. It counts as dropped, not as evicted.
  drop->record_automatic(automatic_record("RAW_MODE_CHANGE", 17000));
  EXPECT_EQ(drop->stats()["automatic_events_dropped"], 1);
  EXPECT_EQ(drop->stats()["automatic_critical_events_dropped"], 1);
  drop->record_automatic(automatic_record("RAW_MODE_CHANGE"));
  EXPECT_EQ(last_event(*drop)["sequence"], 2);
}

TEST(NavEvidenceRetention, PassiveHeartbeatAndModeCriticalCaps) {
  Rig rig;
  const auto r = rig.recorder();
  double t = 0.0;
  r->record_item(item(t, 0.0, 5000.0));  // first event, high: context every 30 s
  // 5000 m is about 16,400 ft, where one heartbeat is due every 30 s. The first event stands
  // outside the cap of 31, so the 32nd heartbeat is the first to push one out.
  for (int i = 0; i < 32; ++i) r->record_item(item(t += 30.0, 0.0, 5000.0));
  EXPECT_EQ(r->stats()["local_events_evicted"], 1) << "the 32nd heartbeat evicts the oldest";
  EXPECT_EQ(r->stats()["local_critical_events_evicted"], 0);
  // The mode value runs from 1 to 33, so each item is a real change. They are 0.1 s apart and
  // still stored, since mode changes are not coalesced as raw changes are. The 33rd passes a cap
  // of 32 and evicts one critical event.
  for (int i = 0; i < 33; ++i) r->record_item(item(t += 0.1, 1.0 + i, 5000.0));
  EXPECT_EQ(r->stats()["local_events_evicted"], 2);
  EXPECT_EQ(r->stats()["local_critical_events_evicted"], 1);
}

// Looks at the three verdicts on a finished capture. UNKNOWN is given when no source was ever
// seen, COMPLETE when the accounting balances without loss, and PARTIAL when something was
// evicted. Each block uses its own recorder, so no counts carry over.
TEST(NavEvidenceFinalisation, StatusFromAccountingAndLoss) {
  Rig rig;
  Options o = rig.options();
  o.automatic_enabled = true;
  o.effective_profile = "zibo";
  {
    // Fallback terminal records (no source ever seen): UNKNOWN even when everything balances.
    const auto r = rig.recorder(o);
    r->activate_for_test();
    (void)r->finish_stats();
    // finish_stats only leaves the terminal records pending. They are counted as observed at once
    // but become retained events in finalize_automatic.
    const std::vector<Json> pending = r->pending_terminal();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]["event_type"], "FLIGHT_SESSION_END");
    EXPECT_EQ(pending[1]["event_type"], "CAPTURE_SUMMARY");
    EXPECT_FALSE(pending[0].contains("standard_ap_liveness"));
    EXPECT_EQ(pending[1]["standard_ap_liveness"], "UNKNOWN");
    EXPECT_EQ(r->stats()["automatic_events_observed"], 2);
    r->finalize_automatic();
    const Json s = r->stats();
    EXPECT_EQ(s["capture_retention_status"], "UNKNOWN");
    EXPECT_EQ(s["automatic_events_unresolved"], 0);
    EXPECT_EQ(s["automatic_capture_summary"]["events_retained"], 2);
  }
  // The order matters. Payloads are ignored before activation, and finish_stats has to create the
  // terminal records before finalize_automatic can store them.
  const auto observed = [&](const std::shared_ptr<NavFmaEvidence>& r) {
    // A Zibo source seen on an X-Plane payload gives the tracker its context.
    r->activate_for_test();
    Json p = payload();
    p["laminar/B738/autopilot/pfd_hdg_mode"] = 1.0;
    const Json fresh = test::parse_json(R"({"laminar/B738/autopilot/pfd_hdg_mode": {"fresh": true, "age_sec": 0.1}})");
    r->observe_payload(p, &fresh, Json(1), Json(1));
    r->drain_queue();
    (void)r->finish_stats();
    r->finalize_automatic();
  };
  {
    const auto r = rig.recorder(o);
    observed(r);
    const Json s = r->stats();
    EXPECT_EQ(s["capture_retention_status"], "COMPLETE") << s.dump();
    // The retained record says so only once the finalised evidence was written.
    std::string summary_line;
    for (const auto& [sequence, line] : r->retained()) {
      if (line.find("\"CAPTURE_SUMMARY\"") != std::string::npos) summary_line = line;
    }
    // The summary from stats already says COMPLETE at this point, while the stored line must not
    // claim it before the write has succeeded.
    EXPECT_EQ(test::parse_json(summary_line)["capture_summary"]["capture_retention_status"], "UNKNOWN");
    ASSERT_TRUE(r->persist());
    // Changes the stored CAPTURE_SUMMARY line itself, so the retained lines have to be read again.
    // It belongs after a successful persist.
    r->mark_terminal_status();
    for (const auto& [sequence, line] : r->retained()) {
      if (line.find("\"CAPTURE_SUMMARY\"") != std::string::npos) summary_line = line;
    }
    EXPECT_EQ(test::parse_json(summary_line)["capture_summary"]["capture_retention_status"], "COMPLETE");
    r->finalize_automatic();
    EXPECT_EQ(r->stats()["capture_retention_status"], "COMPLETE") << "a second call changes nothing";
  }
  {
    // A passive eviction alone makes it PARTIAL.
    const auto r = rig.recorder(o);
    double t = 0.0;
    r->record_item(item(t, 0.0, 5000.0));
    // The 32nd heartbeat evicts one passive event before the capture is even activated. The
    // automatic records that follow lose nothing, and the verdict still drops to PARTIAL.
    for (int i = 0; i < 32; ++i) r->record_item(item(t += 30.0, 0.0, 5000.0));
    observed(r);
    EXPECT_EQ(r->stats()["capture_retention_status"], "PARTIAL");
  }
}

TEST(NavEvidenceFiles, AppendRewriteAndFailure) {
  Rig rig;
  const auto r = rig.recorder();
  r->record_item(item(0.0, 1.0));
  ASSERT_TRUE(r->persist());
  const fs::path evidence = r->session_dir() / EVIDENCE_NAME;
  EXPECT_EQ(test::read_file(evidence), r->projection());
  const Json written = test::parse_json(test::read_file(r->session_dir() / SUMMARY_NAME));
  EXPECT_EQ(written["schema_version"], LIFECYCLE_SCHEMA);
  EXPECT_TRUE(written["local_write_error"].is_null());
  const std::string summary_text = test::read_file(r->session_dir() / SUMMARY_NAME);
  EXPECT_EQ(summary_text.back(), '\n');
  EXPECT_EQ(summary_text.find(", "), std::string::npos) << "compact";

  // Appends add only the new lines; an evicted old line stays on disk until a rewrite.
  r->record_item(item(1.0, 2.0));
  ASSERT_TRUE(r->persist());
  EXPECT_EQ(test::read_file(evidence), r->projection());
  // Replaces the log with foreign content to tell an append from a rewrite: the next persist must
  // leave it in place and add only the newest line.
  test::write_file(evidence, "stale\n");
  r->record_item(item(2.0, 3.0));
  ASSERT_TRUE(r->persist());
  EXPECT_EQ(test::read_file(evidence), "stale\n" + r->retained().back().second);
  // No event is added after this, so persist has to notice the missing log itself and write all
  // three retained events again.
  fs::remove(evidence);
  ASSERT_TRUE(r->persist());
  EXPECT_EQ(test::read_file(evidence), r->projection()) << "a missing log is rewritten whole";

  // A folder that cannot be made records the error kind and makes the status UNKNOWN.
  test::write_file(rig.dir.path() / "blocked", "a file");
  Options o = rig.options();
  // The configuration folder is a regular file, so no folder can be created below it. Which of the
  // two error kinds appears depends on the call that fails first. persist returns false and does
  // not throw.
  o.config_dir = rig.dir.path() / "blocked";
  const auto failing = rig.recorder(o);
  EXPECT_FALSE(failing->persist());
  const Json error = failing->stats()["local_write_error"];
  EXPECT_TRUE(error == "NotADirectoryError" || error == "FileExistsError") << error.dump();
  EXPECT_EQ(failing->stats()["capture_retention_status"], "UNKNOWN");
}

// The evidence is the pilot's alone: owner-only folders in a configuration folder others
// can read, and no line appended through a link planted at the log's name.
TEST(NavEvidenceFiles, FoldersAreOwnerOnlyAndTheLogIsNeverAppendedThroughALink) {
  Rig rig;
  // Opens the parent to everyone first, so the owner-only modes below must come from the recorder
  // and not from the parent folder.
  ASSERT_EQ(::chmod(rig.dir.path().c_str(), 0755), 0);
  const auto r = rig.recorder();
  r->record_item(item(0.0, 1.0));
  ASSERT_TRUE(r->persist());
  EXPECT_EQ(test::mode_of(rig.dir.path() / "passive_nav"), 0700u);
  EXPECT_EQ(test::mode_of(r->session_dir()), 0700u);
  EXPECT_EQ(test::mode_of(r->session_dir() / EVIDENCE_NAME), 0600u);
  EXPECT_EQ(test::mode_of(r->session_dir() / SUMMARY_NAME), 0600u);

  const fs::path outside = rig.dir.path() / "outside.jsonl";
  test::write_file(outside, "");
  fs::remove(r->session_dir() / EVIDENCE_NAME);
  // The link leads to an existing, writable, empty file, so an append that followed it would
  // succeed and leave bytes behind.
  fs::create_symlink(outside, r->session_dir() / EVIDENCE_NAME);
  // Gives persist a new line to write. Its result is ignored, as the test fixes only that the
  // outside file stays empty.
  r->record_item(item(1.0, 2.0));
  (void)r->persist();
  EXPECT_EQ(test::read_file(outside), "") << "nothing written through the link";
}

TEST(NavEvidenceFiles, MaxEventsForcesARewrite) {
  Rig rig;
  const auto r = rig.recorder();
  double t = 0.0;
  r->record_item(item(t, 0.0, 5000.0));
  // Heartbeats evict each other in memory, but appends keep every written line on disk
  // until the log would pass MAX_EVENTS lines; then it is rewritten from the store.
  const fs::path evidence = r->session_dir() / EVIDENCE_NAME;
  std::ptrdiff_t previous = 0;
  bool rewritten = false;
  // The log grows from 32 lines by 31 a round while the store keeps 32 events, so a rewrite shows
  // as a drop in the line count. Forty rounds write at most 1 + 40 * 31 = 1241 lines; if
  // MAX_EVENTS is raised near that, the loop needs more rounds.
  for (int round = 0; round < 40 && !rewritten; ++round) {
    // 31 is the heartbeat cap, so each round replaces all heartbeats in memory, yet none is
    // evicted before it has been written.
    for (int i = 0; i < 31; ++i) r->record_item(item(t += 30.0, 0.0, 5000.0));
    ASSERT_TRUE(r->persist());
    const std::string text = test::read_file(evidence);
    const std::ptrdiff_t lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_LE(lines, static_cast<std::ptrdiff_t>(MAX_EVENTS));
    if (lines < previous) {
      rewritten = true;
      EXPECT_EQ(text, r->projection());
    }
    previous = lines;
  }
  EXPECT_TRUE(rewritten);
}

// A stored flight to be laid out on disk. With no simulator the summary is left out, and the
// evidence "-" leaves out the log, whereas empty evidence writes an empty log. age_sec makes a
// folder older the larger it is.
struct Session {
  std::string name;
  std::string simulator;
  std::string evidence;
  int age_sec;
};

// The flights' folder times, counted back from one fixed instant: the reader only orders them.
constexpr auto kSessionsAt = std::chrono::sys_days{std::chrono::December / 1 / 2026} + std::chrono::hours(12);

void age_session(const fs::path& dir, int age_sec) { test::set_modified(dir, kSessionsAt - std::chrono::seconds(age_sec)); }

void write_sessions(const fs::path& root, const std::vector<Session>& sessions) {
  for (const Session& s : sessions) {
    const fs::path dir = root / "passive_nav" / s.name;
    fs::create_directories(dir);
    if (!s.simulator.empty()) {
      test::write_file(dir / SUMMARY_NAME, R"({"schema_version": "x", "simulator": ")" + s.simulator + R"("})");
    }
    if (s.evidence != "-") test::write_file(dir / EVIDENCE_NAME, s.evidence);
    // Has to come last, because creating files in a folder changes its modification time.
    age_session(dir, s.age_sec);
  }
}

TEST(NavEvidenceRestartReader, NewestMatchingFlightWithItsKeptLines) {
  test::TempDir dir{"nav_projection"};
  EXPECT_EQ(read_persisted_projection(dir.path()), Json::object()) << "no passive_nav folder";
  const std::string automatic = R"({"schema_version":"flyvane_v2.nav_fma_automatic_observation.v1","n":1})";
  const std::string passive = R"({"schema_version":"flyvane_v2.nav_fma_passive.v1","n":2})";
  const std::string a(24, 'a'), b(24, 'b'), c(24, 'c'), d(24, 'd');
  // The older flight a is the one expected, since the newer b has no log. The last two names are
  // not 24 lower-case hex digits; with an age of 1 they would come first if they were accepted.
  write_sessions(dir.path(), {
                                 {a, "xplane", automatic + "\r\n" + passive + "\n" + automatic + "\n" + passive + "\n" +
                                                   automatic + "\n{\"schema_version\": \"flyvane_v2.nav",
                                  40},
                                 {b, "xplane", "-", 10},                  // newest xplane, no evidence
                                 {std::string(24, 'A'), "xplane", "", 1},  // upper case: ignored
                                 {std::string(23, 'e'), "xplane", "", 1},
                             });
  fs::create_directory_symlink(dir.path() / "passive_nav" / a, dir.path() / "passive_nav" / std::string(24, 'f'));
  Json x = read_persisted_projection(dir.path(), "xplane");
  ASSERT_EQ(x.size(), 4u);
  // The log holds five whole lines of both schemas and one cut off in the middle. The whole ones
  // come back in order with CR LF reduced to LF, and the cut one is only counted.
  EXPECT_EQ(x["sensor_audit_lifecycle_summary"]["simulator"], "xplane");
  EXPECT_EQ(x["nav_fma_passive_evidence_jsonl"],
            automatic + "\n" + passive + "\n" + automatic + "\n" + passive + "\n" + automatic + "\n");
  EXPECT_EQ(x["incomplete_lines_ignored"], 1);
  EXPECT_EQ(x["retrieved_from_disk"], true);
  const Json m = read_persisted_projection(dir.path(), "msfs");
  EXPECT_EQ(m, Json::object()) << "no msfs summary among the three newest";

  // A summary that is JSON but no object, an empty log, and the summary's byte bound.
  test::TempDir second{"nav_projection2"};
  write_sessions(second.path(), {{c, "msfs", "", 30}, {d, "", "", 5}});
  // Valid JSON that is not an object cannot name a simulator, so the answer has to come from
  // flight c.
  test::write_file(second.path() / "passive_nav" / d / SUMMARY_NAME, "[1, 2]");
  const Json empty = read_persisted_projection(second.path(), "msfs");
  // An empty log still gives a full result with an empty text. Only a missing flight gives an
  // empty object.
  EXPECT_EQ(empty["nav_fma_passive_evidence_jsonl"], "");
  EXPECT_EQ(empty["incomplete_lines_ignored"], 0);
  const std::string head = R"({"simulator": "msfs", "pad": ")";
  // The 2 stands for the closing quote and brace, so the file is exactly 16384 bytes, the largest
  // summary still read. The next one is longer, and its flight is then treated as having no usable
  // summary.
  const std::string exact = head + std::string(16384 - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(exact.size(), 16384u);
  test::write_file(second.path() / "passive_nav" / c / SUMMARY_NAME, exact);
  EXPECT_EQ(read_persisted_projection(second.path(), "msfs")["retrieved_from_disk"], true);
  test::write_file(second.path() / "passive_nav" / c / SUMMARY_NAME, head + std::string(16384, 'p') + "\"}");
  EXPECT_EQ(read_persisted_projection(second.path(), "msfs"), Json::object());

  // Three newest MSFS flights hide an older X-Plane one.
  test::TempDir third{"nav_projection3"};
  // Only the three newest folders are looked at, before the simulator is compared, so the X-Plane
  // flight in fourth place is not reached.
  write_sessions(third.path(), {{a, "msfs", "", 1}, {b, "msfs", "", 2}, {c, "msfs", "", 3}, {d, "xplane", "", 9}});
  EXPECT_EQ(read_persisted_projection(third.path(), "xplane"), Json::object());
}

// A FIFO or a link where a stored file should be is passed over like an unreadable file; a
// FIFO must not hang the support-bundle export that reads it.
TEST(NavEvidenceRestartReader, AFifoOrALinkInPlaceOfAStoredFileIsPassedOver) {
  const std::string automatic = R"({"schema_version":"flyvane_v2.nav_fma_automatic_observation.v1","n":1})";
  const std::string a(24, 'a'), b(24, 'b');
  // Two file names and two kinds of replacement give four cases, each in a folder of its own.
  for (const std::string_view planted : {SUMMARY_NAME, EVIDENCE_NAME}) {
    for (const bool fifo : {true, false}) {
      const std::string label = std::string(planted) + (fifo ? " as a FIFO" : " as a link");
      test::TempDir dir{"nav_projection_fifo"};
      // The older flight is whole; the newer one has the planted file.
      write_sessions(dir.path(), {{a, "xplane", automatic + "\n", 40}, {b, "xplane", automatic + "\n", 10}});
      const fs::path target = dir.path() / "passive_nav" / b / planted;
      // What the planted file would give a reader that follows it: a newer flight's content.
      const std::string content = std::string(planted) == SUMMARY_NAME ? R"({"simulator": "xplane", "other": 1})"
                                                                       : automatic + "\n" + automatic + "\n";
      const fs::path elsewhere = dir.path() / "elsewhere.json";
      test::write_file(elsewhere, content);
      fs::remove(target);
      // Declared outside the branch so that the feeder lives until the reader has returned.
      std::optional<test::FifoFeeder> feeder;
      if (fifo) {
        feeder.emplace(target, content);
      } else {
        fs::create_symlink(elsewhere, target);
      }
      // Removing and creating the file changed the folder's time. Setting it back keeps b newer
      // than a, 10 s against 40 s, so the reader must pass over b to reach a.
      age_session(dir.path() / "passive_nav" / b, 10);
      Json x = read_persisted_projection(dir.path(), "xplane");
      EXPECT_FALSE(feeder && feeder->opened()) << label;
      EXPECT_FALSE(x["sensor_audit_lifecycle_summary"].contains("other")) << label;
      EXPECT_EQ(x["nav_fma_passive_evidence_jsonl"], automatic + "\n") << label << ": the older, whole flight";
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::audit::nav_evidence
