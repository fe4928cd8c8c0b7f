/*
 * Translates raw simulator variables into forensic fields and reports, for one packet, which of
 * them were present. A SourceMap starts from the generic bindings and gains the aliases of one
 * profile's overlay; SourceMapCache keeps such maps and rebuilds one after its profile file has
 * changed. observe walks the map in entry order and stores scalars with entry indexes, and a
 * shared template turns them into a JSON tree or text. normalize takes a finished document back
 * through the current map. The free functions at the end work on one process-wide cache.
 */
#include "flyvane_v2/core/forensic/forensic_sources.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/write_json_value.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::forensic_sources {
namespace {

constexpr std::size_t KNOWN_PROFILE_COUNT =
    ProfileLoader::OVERLAY_PROFILE_NAMES.size() + ProfileLoader::BASE_PROFILE_NAMES.size() + 1;

constexpr std::array<std::string_view, KNOWN_PROFILE_COUNT> known_profile_names() {
  std::array<std::string_view, KNOWN_PROFILE_COUNT> names{};
  std::size_t i = 0;
  for (auto name : ProfileLoader::OVERLAY_PROFILE_NAMES) names[i++] = name;
  for (auto name : ProfileLoader::BASE_PROFILE_NAMES) names[i++] = name;
  names[i] = "default";
  return names;
}

constexpr auto KNOWN_PROFILE_NAMES = known_profile_names();

// A wrong shape of the overlay block; reported like a load failure.
class OverlayShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What identifies one version of a profile file without reading it.
struct FileStamp {
  bool exists = false;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  // Together with device this tells apart a file swapped in by rename even when its size and time
  // match.
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  platform::EntryStatus st;
  // Any failure to read the status, not just a missing file, yields the empty stamp; two such
  // stamps are equal, so the map is not rebuilt until the status can be read again.
  if (platform::entry_status(path, st) != 0) return {};
  return FileStamp{true, st.mtime_sec * 1000000000 + st.mtime_nsec, static_cast<std::int64_t>(st.size), st.inode,
                   st.device};
}

// Monotonic, so setting the system clock neither delays nor forces a recheck.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::shared_ptr<const SourceMap>& generic_map() {
  static const std::shared_ptr<const SourceMap> map = std::make_shared<const SourceMap>(SourceMap::generic());
  return map;
}

// The last part of a map build: the overlay aliases of the qualifying signals, in order.
// Throws OverlayShapeError where the block is present but not of the shape read here.
void bind_overlay_aliases(SourceMap& map, const Json& metadata, std::string_view profile) {
  if (!metadata.is_object()) return;  // the loader hands out objects; anything else is empty
  const auto overlay = metadata.find("msfs_overlay");
  if (overlay == metadata.end()) return;
  if (!overlay->is_object()) {
    throw OverlayShapeError("msfs_overlay must be a JSON object: " + std::string(profile));
  }
  const auto signals = overlay->find("signals");
  if (signals == overlay->end()) return;
  if (!signals->is_object()) {
    throw OverlayShapeError("msfs_overlay signals must be a JSON object: " + std::string(profile));
  }
  for (const auto& [signal, spec] : signals->items()) {
    // Tested before the shape, so a malformed signal outside the bindable fields does not cost the
    // profile its other aliases.
    if (!is_bindable_field(signal)) continue;
    if (!spec.is_object()) {
      throw OverlayShapeError("msfs_overlay signal must be a JSON object: " + signal);
    }
    const auto sources = spec.find("sources");
    if (sources == spec.end() || !profile_value_is_set(*sources)) continue;
    if (!sources->is_object()) {
      throw OverlayShapeError("msfs_overlay signal sources must be a JSON object: " + signal);
    }
    // Group names do not matter here, only their lists. A group that is no list, or an alias that
    // is no string or too long, is skipped alone, whereas a wrong outer shape above fails the
    // overlay as a whole.
    for (const auto& group : *sources) {
      if (!group.is_array()) continue;
      for (const auto& alias : group) {
        if (!alias.is_string()) continue;
        const auto& text = alias.get_ref<const std::string&>();
        if (text::code_point_count(text) > MAX_ALIAS_CHARS) continue;
        // bind replaces an existing source, so an alias equal to a generic variable takes it over,
        // and the last signal naming an alias wins.
        map.bind(text, SourceBinding{signal, std::string(OVERLAY_UNITS)});
      }
    }
  }
}

// The map of a known profile, or the generic fallback carrying the failure.
std::shared_ptr<const SourceMap> build_profile_map(const ProfileLoader& loader, std::string_view profile) {
  try {
    // Local to the try block: if the load or the overlay throws, a half-bound map is thrown away
    // and the handlers start again from the generic one.
    SourceMap map = SourceMap::generic();
    const AircraftProfile loaded = loader.load_profile(profile);
    bind_overlay_aliases(map, loaded.metadata, profile);
    return std::make_shared<const SourceMap>(std::move(map));
  } catch (const ProfileLoadError& e) {
    auto fallback = std::make_shared<SourceMap>(SourceMap::generic());
    fallback->set_load_error(e.error());
    return fallback;
  } catch (const OverlayShapeError& e) {
    auto fallback = std::make_shared<SourceMap>(SourceMap::generic());
    fallback->set_load_error(Error{"TypeError", e.what()});
    return fallback;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the profile, so it must not become a fallback:
    // source_map would cache that under the file's stamp and keep it until the file changed. This
    // handler has to stand before the one for std::exception, its base.
    throw;
  } catch (const std::exception& e) {
    // Evidence capture must never stop telemetry; anything else the load raises is a
    // failure of this profile like the ones above.
    auto fallback = std::make_shared<SourceMap>(SourceMap::generic());
    fallback->set_load_error(Error{"Exception", e.what()});
    return fallback;
  }
}

SourceObservations::Raw raw_scalar(const Json& value) { return forensic::scalar_value(value); }

// The raw value as the JSON value of its kind, without building one (an unsigned one goes
// through a JSON value, which keeps its kind in a tree).
template <class Out>
void write_raw(Out& out, const SourceObservations::Raw& value) {
  std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::nullptr_t>) {
          out.null();
        } else if constexpr (std::is_same_v<Held, bool>) {
          out.boolean(held);
        } else if constexpr (std::is_same_v<Held, std::int64_t>) {
          out.integer(held);
        } else if constexpr (std::is_same_v<Held, double>) {
          out.number(held);
        } else {
          out.value(Json(held));
        }
      },
      value);
}

template <class Out>
void write_record(Out& out, const std::string& source, const SourceBinding& binding,
                  const SourceObservations::Raw& value) {
  // The number of keys is announced first, so a key added below needs this count raised with it;
  // write_document follows the same rule.
  out.begin_object(5);
  out.identifier_key("source");
  out.text(source);
  out.identifier_key("field");
  out.text(binding.field);
  out.identifier_key("units");
  out.text(binding.units);
  out.identifier_key("raw");
  write_raw(out, value);
  out.identifier_key("state");
  // Derived from the held kind alone: false and 0 are present, and just nullptr is marked
  // unsupported. A source absent from the packet gets no record.
  out.listed_text(std::holds_alternative<std::nullptr_t>(value) ? STATE_UNSUPPORTED_OR_INVALID_SHAPE : STATE_PRESENT);
  out.end_object();
}

template <class Out>
void write_document(Out& out, const SourceObservations& observations) {
  out.begin_object(5);
  out.identifier_key("schema");
  out.listed_text(DOCUMENT_SCHEMA);
  out.identifier_key("profile");
  if (observations.profile) {
    out.text(*observations.profile);
  } else {
    out.null();
  }
  out.identifier_key("records");
  out.begin_array(observations.records.size());
  for (const SourceObservations::Row& row : observations.records) {
    // row.entry is a position in the map the observation was made with, which is why the
    // observation holds that map itself and does not ask the cache again.
    const auto& [source, binding] = observations.map->entries()[row.entry];
    write_record(out, source, binding, row.raw);
  }
  out.end_array();
  out.identifier_key("dropped");
  out.integer(observations.dropped);
  out.identifier_key("missing");
  out.integer(observations.missing);
  out.end_object();
}

// Every source of `map` ends as a record, in "dropped" or in "missing". The bound is
// tested after presence so absent sources keep counting once the list is full.
SourceObservations observe_with_map(const Json& raw, std::optional<std::string_view> profile,
                                    std::shared_ptr<const SourceMap> map) {
  SourceObservations out;
  if (profile) out.profile.emplace(*profile);
  out.records.reserve(std::min(map->size(), MAX_RECORDS));
  const bool has_values = raw.is_object();
  const auto& entries = map->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto it = has_values ? raw.find(entries[i].first) : raw.end();
    if (!has_values || it == raw.end()) {
      ++out.missing;
      continue;
    }
    // With MAX_RECORDS + 3 sources present and 2 absent, the result is MAX_RECORDS records,
    // dropped 3 and missing 2; together they add up to the size of the map.
    if (out.records.size() >= MAX_RECORDS) {
      ++out.dropped;
      continue;
    }
    out.records.push_back(SourceObservations::Row{i, raw_scalar(*it)});
  }
  out.map = std::move(map);
  return out;
}

// A counter of a document crossing a boundary: absent is 0; else an integer (not a
// boolean, not a real number) in [0, MAX_COUNTER].
std::optional<std::int64_t> read_counter(const Json& document, std::string_view key) {
  const auto it = document.find(key);
  if (it == document.end()) return 0;
  const std::optional<std::int64_t> counter = json_readers::integer(*it, json_readers::kNonNegativeIntegersOnly);
  if (counter && *counter > MAX_COUNTER) return std::nullopt;
  return counter;
}

}  // namespace

// The recorder's signature includes the raw value of these fields, so a name added to
// DISCRETE_FIELDS lets each change of that value past the recorder's thinning.
bool is_discrete_field(std::string_view field) noexcept {
  return std::find(DISCRETE_FIELDS.begin(), DISCRETE_FIELDS.end(), field) != DISCRETE_FIELDS.end();
}

bool is_bindable_field(std::string_view field) noexcept {
  return forensic::is_forensic_field(field) ||
         std::find(EXTRA_FIELDS.begin(), EXTRA_FIELDS.end(), field) != EXTRA_FIELDS.end();
}

// Compares the exact text without normalising it, so another spelling of a known profile is
// treated as unlisted.
bool is_known_profile(std::string_view profile) noexcept {
  return std::find(KNOWN_PROFILE_NAMES.begin(), KNOWN_PROFILE_NAMES.end(), profile) != KNOWN_PROFILE_NAMES.end();
}

Json SourceObservations::to_json() const {
  JsonTreeWriter tree;
  write_document(tree, *this);
  return tree.take();
}

void SourceObservations::write_json(pyjson::TextWriter& writer) const { write_document(writer, *this); }

// ---- SourceMap ----

SourceMap SourceMap::generic() {
  SourceMap map;
  for (const auto& [field, variable] : msfs_definition_delivery::SOURCES) {
    map.bind(variable, SourceBinding{std::string(field), std::string(msfs_definition_delivery::field_unit(field))});
  }
  // Runs second, so where both lists name the same variable this binding stays.
  for (const auto& row : GENERIC_MSFS_DISCRETE) {
    map.bind(row.source, SourceBinding{std::string(row.field), std::string(row.units)});
  }
  return map;
}

void SourceMap::bind(std::string_view source, SourceBinding binding) {
  if (const auto it = index_.find(source); it != index_.end()) {
    entries_[it->second].second = std::move(binding);
    return;
  }
  // Takes the size before the append, which is the new entry's position: the third source gets 2.
  // The two lines cannot be swapped.
  index_.emplace(std::string(source), entries_.size());
  entries_.emplace_back(std::string(source), std::move(binding));
}

const SourceBinding* SourceMap::find(std::string_view source) const noexcept {
  const auto it = index_.find(source);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// ---- SourceMapCache ----

struct SourceMapCache::State {
  struct Entry {
    std::shared_ptr<const SourceMap> map;
    FileStamp stamp;
    double checked_at = 0.0;
    std::list<std::string>::iterator recency;  // position in `recency`, front = most recent
  };

  // An empty clock falls back to the steady one, and a capacity of 0 becomes 1, since store would
  // otherwise evict the entry it has just put in.
  State(std::optional<std::filesystem::path> dir, Clock c, std::size_t cap)
      : loader(std::move(dir)),
        clock(c ? std::move(c) : Clock(steady_seconds)),
        capacity(std::max<std::size_t>(cap, 1)) {}

  std::filesystem::path profile_file(std::string_view profile) const {
    return loader.profile_path(ProfileLoader::normalize_profile_name(profile));
  }

  // Caller holds `mutex`.
  void store(std::string_view profile, std::shared_ptr<const SourceMap> map, FileStamp stamp, double now) {
    // The entry may exist by now although the caller found none, as another thread can build the
    // same profile meanwhile; the later result then overwrites the earlier.
    auto it = entries.find(profile);
    if (it == entries.end()) {
      recency.emplace_front(profile);
      it = entries.emplace(std::string(profile), Entry{}).first;
      it->second.recency = recency.begin();
    } else {
      recency.splice(recency.begin(), recency, it->second.recency);
    }
    it->second.map = std::move(map);
    it->second.stamp = stamp;
    it->second.checked_at = now;
    while (entries.size() > capacity) {
      // With a capacity of 2 and recency A, B, storing C gives C, A, B and evicts B. The map entry
      // goes first because its key is looked up through the list node removed next.
      entries.erase(entries.find(recency.back()));
      recency.pop_back();
    }
  }

  const ProfileLoader loader;  // holds only its folder; safe from several threads
  const Clock clock;
  const std::size_t capacity;
  std::atomic<std::uint64_t> builds{0};

  mutable std::mutex mutex;  // guards entries and recency
  struct KeyHash {
    using is_transparent = void;
    // Hashing a string_view, together with the transparent std::equal_to, allows lookups by view
    // without building a std::string.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries;
  std::list<std::string> recency;
};

SourceMapCache::SourceMapCache() : SourceMapCache(std::nullopt, Clock{}) {}

SourceMapCache::SourceMapCache(std::optional<std::filesystem::path> profiles_dir, Clock clock, std::size_t capacity)
    : state_(std::make_unique<State>(std::move(profiles_dir), std::move(clock), capacity)) {}

SourceMapCache::~SourceMapCache() = default;

std::shared_ptr<const SourceMap> SourceMapCache::source_map(std::optional<std::string_view> profile) {
  // Unlisted profiles never read a file and share one generic map; keeping them out of
  // the cache also stops arbitrary names from evicting real profiles.
  if (!profile || !is_known_profile(*profile)) return generic_map();
  State& s = *state_;
  const std::string_view key = *profile;
  const double now = s.clock();

  std::shared_ptr<const SourceMap> cached;
  FileStamp cached_stamp;
  {
    // The lock covers the lookup only; the status call and the load run without it, so a slow disk
    // does not hold up callers of other profiles.
    std::lock_guard lock(s.mutex);
    if (const auto it = s.entries.find(key); it != s.entries.end()) {
      s.recency.splice(s.recency.begin(), s.recency, it->second.recency);
      if (now - it->second.checked_at < PROFILE_RECHECK_INTERVAL_SEC) return it->second.map;
      // Claim this interval's check so concurrent callers keep using the cached map.
      it->second.checked_at = now;
      cached = it->second.map;
      cached_stamp = it->second.stamp;
    }
  }

  // Stamp before reading: a change during the read shows up at the next check.
  const FileStamp stamp = stamp_of(s.profile_file(key));
  // checked_at was already moved on under the lock, so an unchanged file needs no second visit to
  // the cache.
  if (cached && stamp == cached_stamp) return cached;

  auto built = build_profile_map(s.loader, key);
  s.builds.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(s.mutex);
  // Stores the time from before the load, so the next check is due one interval after this one
  // began, however long the load took.
  s.store(key, built, stamp, now);
  return built;
}

SourceObservations SourceMapCache::observe(const Json& raw, std::optional<std::string_view> profile) {
  return observe_with_map(raw, profile, source_map(profile));
}

Json SourceMapCache::capture(const Json& raw, std::optional<std::string_view> profile) {
  return observe(raw, profile).to_json();
}

std::optional<Json> SourceMapCache::normalize(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto schema = value.find("schema");
  if (schema == value.end() || !schema->is_string() || schema->get_ref<const std::string&>() != DOCUMENT_SCHEMA) {
    return std::nullopt;
  }
  const auto profile = value.find("profile");
  // capture writes a null profile when it is given none, and such a document is refused here.
  if (profile == value.end() || !profile->is_string()) return std::nullopt;
  const auto& profile_name = profile->get_ref<const std::string&>();
  if (!is_known_profile(profile_name)) return std::nullopt;
  const auto records = value.find("records");
  if (records == value.end() || !records->is_array() || records->size() > MAX_RECORDS) return std::nullopt;
  // The counters are checked before any work on the rows; the outcome is the same.
  const auto dropped = read_counter(value, "dropped");
  const auto missing = read_counter(value, "missing");
  if (!dropped || !missing) return std::nullopt;

  const auto map = source_map(profile_name);
  Json packet = Json::object();
  // Only source and raw are taken from a row; field, units and state are worked out again from the
  // current map. Rows with an unknown source vanish without being counted.
  for (const auto& row : *records) {
    if (!row.is_object()) continue;
    const auto source = row.find("source");
    if (source == row.end() || !source->is_string()) continue;
    const auto& name = source->get_ref<const std::string&>();
    if (!map->contains(name)) continue;
    const auto raw = row.find("raw");
    // Of two rows with one source the later raw wins, and a row without raw becomes null.
    packet[name] = raw == row.end() ? Json(nullptr) : *raw;
  }
  Json document = observe_with_map(packet, std::string_view(profile_name), map).to_json();
  // The rebuilt counters describe the packet of kept rows, not the original capture. For a map of
  // 10 with 2 records, dropped 3 and missing 5, the rebuild says 0 and 8, so the document's own 3
  // and 5 are put back.
  document["dropped"] = *dropped;
  document["missing"] = *missing;
  return document;
}

std::size_t SourceMapCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::uint64_t SourceMapCache::builds() const { return state_->builds.load(std::memory_order_relaxed); }

// ---- process-wide operations ----

SourceMapCache& shared_cache() {
  // Never destroyed: the listener thread may still capture while the process exits.
  static SourceMapCache* const cache = new SourceMapCache();
  // The free functions below share these maps, so a profile loaded for capture also serves
  // normalize.
  return *cache;
}

std::shared_ptr<const SourceMap> source_map(std::optional<std::string_view> profile) {
  return shared_cache().source_map(profile);
}

Json capture(const Json& raw, std::optional<std::string_view> profile) { return shared_cache().capture(raw, profile); }

std::optional<Json> normalize(const Json& value) { return shared_cache().normalize(value); }

}  // namespace flyvane_v2::core::forensic_sources
