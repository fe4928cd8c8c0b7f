// For an MSFS aircraft profile, says which raw simulator source (SimConnect variable or
// an alias of the profile's "msfs_overlay" block) feeds which forensic field, and copies
// the raw values of those sources out of one connector packet into a small bounded
// observation document ("flyvane.forensic_sources.v1"). It only reads what the packet
// already carries; it never asks the connector for anything, and its documents are
// forensic evidence only (no rule, phase or score reads them).
//
// Failures never leave this module: a profile that cannot be loaded, or whose overlay
// block has the wrong shape, gets the 15 generic sources, and its map carries the
// failure in load_error() for diagnostics.
//
// Threads: each MSFS adapter owns a cache (capture, per packet, on the listener thread);
// the forensic projection (normalize) may use one from elsewhere. All three operations
// may be called from any thread. Maps handed out are shared and never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"

namespace flyvane_v2::core::forensic_sources {

// Identity of this source catalogue as the backend's capability answer names it.
inline constexpr std::string_view SOURCE_CATALOG = "flyvane.forensic_sources.v2";
// Schema of one observation document. The catalogue is at version 2 while documents stay
// at version 1: both strings are fixed as they are.
inline constexpr std::string_view DOCUMENT_SCHEMA = "flyvane.forensic_sources.v1";

inline constexpr std::string_view STATE_PRESENT = "PRESENT";
inline constexpr std::string_view STATE_UNSUPPORTED_OR_INVALID_SHAPE = "UNSUPPORTED_OR_INVALID_SHAPE";
// Units of every binding that comes from a profile's overlay block.
inline constexpr std::string_view OVERLAY_UNITS = "UNKNOWN";

inline constexpr std::size_t MAX_RECORDS = 64;             // records per document
inline constexpr std::size_t MAX_ALIAS_CHARS = 128;        // code points of one overlay alias
inline constexpr std::int64_t MAX_COUNTER = 1000000;       // "dropped" / "missing" accepted by normalize
inline constexpr double MAX_RAW_MAGNITUDE = 1e12;          // |raw| above this is not kept
inline constexpr std::size_t SOURCE_MAP_CACHE_LIMIT = 32;  // maps kept, least recently used evicted
// A cached map's profile file is looked at (stat only) at most this often.
inline constexpr double PROFILE_RECHECK_INTERVAL_SEC = 1.0;

// Fields an overlay binding may feed besides the forensic fields.
inline constexpr std::array<std::string_view, 12> EXTRA_FIELDS{"autopilot_engaged",
                                                               "autopilot_1_engaged",
                                                               "autopilot_2_engaged",
                                                               "autothrottle_engaged",
                                                               "flight_director_left_on",
                                                               "flight_director_right_on",
                                                               "flaps_set",
                                                               "flap_ratio",
                                                               "gear_down",
                                                               "loc_dev_dots",
                                                               "gs_dev_dots",
                                                               "fms_vref_kts"};

struct GenericSource {
  std::string_view source;
  std::string_view field;
  std::string_view units;
};

// The discrete SimConnect sources every map carries after the delivered definition fields.
inline constexpr std::array<GenericSource, 4> GENERIC_MSFS_DISCRETE{{
    {"AUTOPILOT MASTER", "autopilot_engaged", "Bool_numeric"},
    {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:1", "flight_director_left_on", "Bool_numeric"},
    {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:2", "flight_director_right_on", "Bool_numeric"},
    {"AUTOTHROTTLE ACTIVE", "autothrottle_engaged", "Bool_numeric"},
}};

// Fields whose sources are discrete (on/off or positions); the forensic recorder keys its
// change detection on the records of these fields.
inline constexpr std::array<std::string_view, 10> DISCRETE_FIELDS{"on_ground",
                                                                  "gear_handle",
                                                                  "gear_down",
                                                                  "flaps_set",
                                                                  "autopilot_engaged",
                                                                  "autopilot_1_engaged",
                                                                  "autopilot_2_engaged",
                                                                  "autothrottle_engaged",
                                                                  "flight_director_left_on",
                                                                  "flight_director_right_on"};

[[nodiscard]] bool is_discrete_field(std::string_view field) noexcept;
// A forensic field or one of EXTRA_FIELDS: the signals an overlay may bind.
[[nodiscard]] bool is_bindable_field(std::string_view field) noexcept;
// The overlay profile names, then the base profile names, then "default". Only these
// load a profile; every other name (and no name) gets the generic map.
[[nodiscard]] bool is_known_profile(std::string_view profile) noexcept;

struct SourceBinding {
  std::string field;
  std::string units;
  bool operator==(const SourceBinding&) const = default;
};

// Source name -> binding, in first-insertion order; re-binding a source replaces its
// binding in place. Lookups are O(1).
class SourceMap {
 public:
  using Entry = std::pair<std::string, SourceBinding>;

  // The 15 generic entries: the delivered definition fields, then GENERIC_MSFS_DISCRETE.
  [[nodiscard]] static SourceMap generic();

  void bind(std::string_view source, SourceBinding binding);
  [[nodiscard]] const SourceBinding* find(std::string_view source) const noexcept;
  [[nodiscard]] bool contains(std::string_view source) const noexcept { return find(source) != nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
  [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() const noexcept { return entries_.end(); }

  // Set when this is the generic fallback of a profile that failed to load or whose
  // overlay block has the wrong shape.
  [[nodiscard]] const std::optional<Error>& load_error() const noexcept { return load_error_; }
  void set_load_error(Error error) { load_error_ = std::move(error); }

  // Entries and bindings equal (the load error is not compared).
  [[nodiscard]] bool operator==(const SourceMap& other) const { return entries_ == other.entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::optional<Error> load_error_;
};

// One packet's observation document as a record: its rows name the map entries they came
// from (the record shares the map), so a capture builds no JSON; to_json writes the
// document (key order: schema, profile, records, dropped, missing).
struct SourceObservations {
  // A raw value after the contract's value check (forensic::scalar_value).
  using Raw = forensic::ScalarValue;
  struct Row {
    std::size_t entry = 0;  // position in map->entries()
    Raw raw;
  };
  std::shared_ptr<const SourceMap> map;
  std::optional<std::string> profile;
  std::vector<Row> records;
  std::int64_t dropped = 0;
  std::int64_t missing = 0;

  // The map is the cache's, shared by every packet of the profile.
  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(profile) + held_value_bytes(records); }
  [[nodiscard]] Json to_json() const;
  // The same document as text, without the tree.
  void write_json(pyjson::TextWriter& writer) const;
};

// The cache of source maps of known profiles, bounded to `capacity` maps (least recently
// used evicted). A profile's JSON is read when its map is first built; after that a
// packet costs one hash lookup, plus a stat of the profile file at most once per
// PROFILE_RECHECK_INTERVAL_SEC, and the map is rebuilt only when that file's stamp
// (modification time, size, inode) has changed. Failed builds are cached like good ones
// (as the generic fallback) so a broken profile is not read again on every packet.
// Thread-safe; no lock is held while a profile is read.
class SourceMapCache {
 public:
  using Clock = std::function<double()>;  // monotonic seconds

  // Default profiles folder, steady clock, SOURCE_MAP_CACHE_LIMIT maps.
  SourceMapCache();
  // An absent folder selects the loader's default folder; an empty clock the steady clock;
  // a capacity of 0 counts as 1.
  SourceMapCache(std::optional<std::filesystem::path> profiles_dir, Clock clock,
                 std::size_t capacity = SOURCE_MAP_CACHE_LIMIT);
  ~SourceMapCache();
  SourceMapCache(const SourceMapCache&) = delete;
  SourceMapCache& operator=(const SourceMapCache&) = delete;

  // The map of `profile` (null for no profile). Never throws for profile trouble.
  [[nodiscard]] std::shared_ptr<const SourceMap> source_map(std::optional<std::string_view> profile);
  // A new observation document for one packet's value mapping (`raw` that is not an
  // object carries no source). Key order: schema, profile, records, dropped, missing.
  [[nodiscard]] Json capture(const Json& raw, std::optional<std::string_view> profile);
  Json capture(const Json& raw, std::nullptr_t) = delete;  // use std::nullopt for no profile
  // The same observation as a record (capture() is its JSON form).
  [[nodiscard]] SourceObservations observe(const Json& raw, std::optional<std::string_view> profile);
  SourceObservations observe(const Json& raw, std::nullptr_t) = delete;
  // The document rebuilt from a decoded value, or nullopt when it is not an acceptable
  // observation document. Never throws on bad input.
  [[nodiscard]] std::optional<Json> normalize(const Json& value);

  [[nodiscard]] std::size_t size() const;      // maps cached now
  [[nodiscard]] std::uint64_t builds() const;  // profile maps built (profile loads) so far

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide cache over the installed profiles folder that the operations below use.
[[nodiscard]] SourceMapCache& shared_cache();

[[nodiscard]] std::shared_ptr<const SourceMap> source_map(std::optional<std::string_view> profile);
[[nodiscard]] Json capture(const Json& raw, std::optional<std::string_view> profile);
Json capture(const Json& raw, std::nullptr_t) = delete;  // use std::nullopt for no profile
[[nodiscard]] std::optional<Json> normalize(const Json& value);

}  // namespace flyvane_v2::core::forensic_sources
