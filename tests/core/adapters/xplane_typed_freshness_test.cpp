// A payload normalised with its freshness as the "_field_freshness" JSON and the same
// payload handed over with a typed freshness map give the same sample text and the same
// switch diagnostics: the typed map is the listener's route, the JSON one every other.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::FieldFreshnessEntry;
using core::FieldFreshnessMap;
using core::RrefFreshnessRecord;

XPlaneAdapterOptions typed_route_options() {
  XPlaneAdapterOptions options;
  options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  options.monotonic_clock = [] { return 1000.0; };
  options.wall_clock = [] { return test::utc(2026, 5, 1, 12, 0, 0); };
  return options;
}

// The members of an entry read in the record's order, each only when its kind is the one
// the record writes back (a whole number stays a whole number, and so on).
struct MemberReader {
  const Json::object_t& members;
  std::size_t next = 0;
  bool ok = true;

  const Json* take(std::string_view name) {
    if (!ok || next >= members.size() || members.data()[next].first != name) {
      ok = false;
      return nullptr;
    }
    return &members.data()[next++].second;
  }
  void read(std::string_view name, std::string_view& out) {
    const Json* value = take(name);
    if (value == nullptr || !value->is_string()) {
      ok = false;
      return;
    }
    out = value->get_ref<const std::string&>();
  }
  void read(std::string_view name, double& out) {
    const Json* value = take(name);
    if (value == nullptr || !value->is_number_float()) {
      ok = false;
      return;
    }
    out = value->get<double>();
  }
  void read(std::string_view name, std::int64_t& out) {
    const Json* value = take(name);
    if (value == nullptr || !value->is_number_integer()) {
      ok = false;
      return;
    }
    out = value->get<std::int64_t>();
  }
  void read(std::string_view name, bool& out) {
    const Json* value = take(name);
    if (value == nullptr || !value->is_boolean()) {
      ok = false;
      return;
    }
    out = value->get<bool>();
  }
  void read(std::string_view name, core::RecordText& out) {
    std::string_view text;
    read(name, text);
    if (ok) out = text;
  }
  template <class T>
  void read(std::string_view name, core::PackedOptional<T>& out) {
    if (!ok || next >= members.size() || members.data()[next].first != name) {
      ok = false;
      return;
    }
    if (members.data()[next].second.is_null()) {
      ++next;
      out.reset();
      return;
    }
    T value{};
    read(name, value);
    if (ok) out = value;
  }
  template <class T>
  void read(std::string_view name, core::Omittable<T>& out) {
    if (next < members.size() && members.data()[next].first == name) {
      T value{};
      read(name, value);
      if (ok) out = value;
    }
  }
};

// A record entry over `json` (texts viewing it) when the entry is exactly a record's JSON;
// any other entry is borrowed as JSON.
FieldFreshnessEntry typed_entry(const Json& json) {
  if (!json.is_object()) return FieldFreshnessEntry::borrowed(json);
  MemberReader reader{json.get_ref<const Json::object_t&>()};
  RrefFreshnessRecord record;
#define FLYVANE_TEST_READ_MEMBER(type, name) reader.read(#name, record.name);
  FLYVANE_XPLANE_RREF_FRESHNESS_MEMBERS(FLYVANE_TEST_READ_MEMBER)
#undef FLYVANE_TEST_READ_MEMBER
  if (!reader.ok || reader.next != reader.members.size()) return FieldFreshnessEntry::borrowed(json);
  FieldFreshnessEntry entry(record);
  if (pyjson::dumps(entry.to_json()) != pyjson::dumps(json)) return FieldFreshnessEntry::borrowed(json);
  return entry;
}

struct TypedPayload {
  Json payload;  // without "_field_freshness"
  FieldFreshnessMap freshness;
  std::size_t records = 0;
};

// The payload split as the listener hands it over; the map's entries view `freshness_json`.
TypedPayload typed_payload(const Json& payload, const Json& freshness_json) {
  TypedPayload out;
  out.payload = payload;
  out.payload.erase("_field_freshness");
  for (auto it = freshness_json.begin(); it != freshness_json.end(); ++it) {
    FieldFreshnessEntry entry = typed_entry(it.value());
    out.records += entry.is_record() ? 1 : 0;
    out.freshness.append_new(it.key(), std::move(entry));
  }
  return out;
}

// Equal texts, or a failure showing both around the first difference.
void expect_same_text(const std::string& json_route, const std::string& typed_route) {
  if (json_route == typed_route) return;
  std::size_t at = 0;
  while (at < json_route.size() && at < typed_route.size() && json_route[at] == typed_route[at]) ++at;
  const std::size_t from = at < 200 ? 0 : at - 200;
  ADD_FAILURE() << "the routes differ at byte " << at << "\n  JSON:  ..." << json_route.substr(from, 400)
                << "\n  typed: ..." << typed_route.substr(from, 400);
}

std::string resolution_text(const SwitchResolution& r) {
  return r.signal + " " + std::string(to_string(r.state)) + " " + r.source + " " + r.support + " " +
         std::string(to_string(r.confidence)) + " " + r.reason + " " + r.note + " " + r.selected_source.value_or("-");
}

void expect_same_diagnostics(const XPlaneSwitchDiagnostics& json_route, const XPlaneSwitchDiagnostics& typed_route) {
  ASSERT_EQ(json_route.keys(), typed_route.keys());
  for (const auto& [signal, resolution] : json_route) {
    EXPECT_EQ(resolution_text(resolution), resolution_text(typed_route.at(signal)));
    EXPECT_TRUE(resolution == typed_route.at(signal)) << signal;
  }
}

// The payload with its record-shaped entries turned stale in turn, for every reason kind a
// reader tells apart (a generation mismatch, another reason, an empty one) and ages of every
// kind a reader clamps or drops.
Json with_stale_entries(Json payload) {
  const auto map = payload.find("_field_freshness");
  if (map == payload.end() || !map->is_object()) return payload;
  static const char* const kReasons[] = {"expired", "source_generation_mismatch", "", "stale"};
  static const double kAges[] = {2.5, -1.0, 0.0, 1e9};
  std::size_t turn = 0;
  for (auto& [key, entry] : map->get_ref<Json::object_t&>()) {
    if (!entry.is_object() || !entry.contains("reason") || !entry["reason"].is_string()) continue;
    if (turn++ % 3 == 2) continue;  // some stay as they were
    entry["fresh"] = false;
    entry["reason"] = kReasons[turn % 4];
    entry["age_sec"] = kAges[turn % 4];
  }
  return payload;
}

// Returns how many entries took the record route.
std::size_t replay_both_routes(std::string_view fixture, bool stale) {
  XPlaneTelemetryAdapter json_adapter(typed_route_options());
  XPlaneTelemetryAdapter typed_adapter(typed_route_options());
  std::size_t records = 0;
  for (const std::string& text : test::fixture_lines(fixture)) {
    const Json row = test::parse_json(text);
    const std::string profile = row.at("profile").get<std::string>();
    const Json payload = stale ? with_stale_entries(row.at("payload")) : row.at("payload");
    SCOPED_TRACE(row.value("case", std::string()) + " / " + profile);
    const auto map = payload.find("_field_freshness");
    if (map == payload.end() || !map->is_object()) continue;
    const TypedPayload typed = typed_payload(payload, *map);
    const bool same_map = pyjson::dumps(typed.freshness.to_json()) == pyjson::dumps(*map);
    EXPECT_TRUE(same_map) << "the typed map does not write the payload's freshness";
    if (!same_map) continue;
    records += typed.records;

    const XPlaneNormalization by_json = json_adapter.normalize_with_diagnostics(payload, profile);
    const XPlaneNormalization by_map =
        typed_adapter.normalize_with_diagnostics(typed.payload, profile, &typed.freshness);
    expect_same_text(by_json.sample.to_dict_text(), by_map.sample.to_dict_text());
    expect_same_text(pyjson::dumps(by_json.sample.to_dict()), pyjson::dumps(by_map.sample.to_dict()));
    expect_same_diagnostics(by_json.diagnostics, by_map.diagnostics);
  }
  return records;
}

TEST(XPlaneTypedFreshness, RecordedPayloadsGiveTheSameSampleByEitherRoute) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale entries" : "as recorded");
    EXPECT_GT(replay_both_routes("xplane_payloads.jsonl", stale), 0U) << "no entry took the record route";
    replay_both_routes("xplane_coverage_payloads.jsonl", stale);
  }
}

}  // namespace
}  // namespace flyvane_v2::adapters
