/*
 * Turns recorded probe event lines into a JSON report on how candidate values moved around
 * markers. Control runs from main through artifact_parts, which picks the part files, and
 * load_events, which parses, checks and sorts, to analysis_report, which joins marker_window,
 * candidate_correlation and fractional_profile. Those three rely on the order load_events leaves,
 * by session and then by time, because they treat the last matching row as the newest. They also
 * keep pointers into the event vector, so it must not change while they run. Unreadable files and
 * bad lines become issues in the report; invalid UTF-8 throws.
 */
#include "flyvane_v2/tools/nav_fma_probe_analysis.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/tools/tool_main.hpp"

namespace flyvane_v2::tools::nav_fma_probe_analysis {

namespace {

namespace fs = std::filesystem;

// Nanosecond arithmetic wide enough for any window around any uint64 instant.
__extension__ typedef __int128 Wide;

// Has static lifetime so that field can return a reference to it.
const Json kNull;

// A missing key, an explicit null and a non-object all read as null here. The reference points
// into the event or at kNull, so it must not outlive the event.
const Json& field(const Json& event, std::string_view key) {
  if (!event.is_object()) return kNull;
  const auto at = event.find(key);
  return at == event.end() ? kNull : *at;
}

bool is_text(const Json& value, std::string_view text) { return value.is_string() && value.get_ref<const std::string&>() == text; }

// A JSON integer (true and false are not).
bool is_integer(const Json& value) { return value.is_number_integer(); }

// Expects is_integer to have passed. Values above the int64 maximum are held as unsigned and would
// turn negative if read as int64, hence the two branches.
Wide wide_integer(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<Wide>(value.get<std::uint64_t>());
  return static_cast<Wide>(value.get<std::int64_t>());
}

// The `monotonic_ns` every event carries; a record without one is refused as a missing
// field.
Wide event_ns(const Json& event) {
  const Json& ns = field(event, "monotonic_ns");
  if (!is_integer(ns)) throw std::invalid_argument("missing required event field: monotonic_ns");
  return wide_integer(ns);
}

// Only the key's presence is checked: a field that is present but null passes.
const Json& required(const Json& event, std::string_view key) {
  if (!event.is_object() || !event.contains(key)) {
    throw std::invalid_argument("missing required event field: " + std::string(key));
  }
  return event.at(std::string(key));
}

// Subtracts as Wide before going to double, so large instants that lie close together lose no
// digits. The result is negative when `later` is in fact the earlier one, which is how transitions
// before a marker get negative offsets.
double seconds_between(Wide later, Wide earlier) { return seconds_from_ns(static_cast<double>(later - earlier)); }

// Comparing components keeps the separator out of the order: as plain strings "a-b/x" sorts before
// "a/x", because '-' is below '/', while by components "a" comes before "a-b".
std::vector<std::string> lowered_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path) out.push_back(text::to_lower(part.string()));
  return out;
}

// Universal line ends: "\n", "\r" and "\r\n" each end a line, which keeps its end.
std::vector<std::string_view> universal_lines(std::string_view text) {
  // The views point into `text`, so the caller's buffer must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      std::size_t end = i + 1;
      if (text[i] == '\r' && end < text.size() && text[end] == '\n') ++end;
      lines.push_back(text.substr(start, end - start));
      start = end;
      // The loop's ++i then lands on the first character of the next line, so the "\n" of a "\r\n"
      // pair is not counted as a second line end.
      i = end - 1;
    }
  }
  // A last line without an end still counts; a text that ends with a line end adds no empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The gate for load_events: later code reads the session as text and the time as an integer
// without testing again. A negative time is refused, as is a boolean one.
bool valid_event(const Json& value) {
  if (!value.is_object()) return false;
  const Json& ns = field(value, "monotonic_ns");
  if (!is_integer(ns) || wide_integer(ns) < 0) return false;
  return field(value, "event_type").is_string() && field(value, "probe_session_id").is_string();
}

// Kept apart from the events, at the same positions, so sorting need not look inside the JSON.
struct SortKey {
  std::string session;
  Wide ns;
};

// A number of a value field as Python's float() takes it; a text must spell a number.
double to_float(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto parsed = pyfloat::parse_float_text(value.get<std::string>())) return *parsed;
    throw std::invalid_argument("could not convert string to float: " + pyfloat::py_repr(value));
  }
  throw std::invalid_argument("float() argument must be a string or a real number, not '" +
                              std::string(value.is_null() ? "NoneType" : value.type_name()) + "'");
}

// The finite test is needed because floor(infinity) equals infinity and would pass as whole.
bool is_whole(double value) { return std::isfinite(value) && std::floor(value) == value; }

}  // namespace

bool is_value_event(const Json& event) {
  const Json& type = field(event, "event_type");
  if (!type.is_string()) return false;
  const std::string& text = type.get_ref<const std::string&>();
  return std::find(VALUE_EVENTS.begin(), VALUE_EVENTS.end(), text) != VALUE_EVENTS.end();
}

// Digits compare as characters, so "_part10" comes before "_part2"; part numbers come out in
// numeric order only when they have equal width.
bool part_order_less(const fs::path& a, const fs::path& b) { return lowered_components(a) < lowered_components(b); }

void sort_in_part_order(std::vector<fs::path>& paths) {
  std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
  keyed.reserve(paths.size());
  // std::move is only a cast here. The path is emptied inside emplace_back, after the key has been
  // built from it, so the order in which the arguments are evaluated does not matter.
  for (fs::path& path : paths) keyed.emplace_back(lowered_components(path), std::move(path));
  // Stable, so paths that differ only in letter case keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  paths.clear();
  for (auto& entry : keyed) paths.push_back(std::move(entry.second));
}

std::vector<fs::path> matching_entries(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  // The prefix is matched as text: a session or scope id holding a wildcard character
  // names itself, never other scopes' parts.
  const std::string low_prefix = text::to_lower(prefix);
  const std::string low_suffix = text::to_lower(suffix);
  std::vector<fs::path> out;
  std::error_code ec;
  // A bare file name has an empty parent path, which stands for the current directory. A folder
  // that can't be opened gives an empty list, not an error.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    const std::string low = text::to_lower(name);
    // The length test stops prefix and suffix from overlapping in a short name. It also keeps the
    // length subtraction in artifact_parts from wrapping below zero.
    if (low.size() >= low_prefix.size() + low_suffix.size() && low.compare(0, low_prefix.size(), low_prefix) == 0 &&
        low.compare(low.size() - low_suffix.size(), low_suffix.size(), low_suffix) == 0) {
      // Built from the caller's folder, so an empty folder gives "name" and not "./name".
      out.push_back(folder / name);
    }
  }
  sort_in_part_order(out);
  return out;
}

// A folder yields its matching parts, perhaps none. A file stands for its whole series:
// "x_part2.jsonl" is cut to "x" and brings in each "x_part*.jsonl" beside it.
std::vector<fs::path> artifact_parts(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> out;
    for (fs::path& entry : matching_entries(path, "nav_fma_probe_", ".jsonl")) {
      const std::string low = text::to_lower(entry.filename().string());
      // "nav_fma_probe_*_part*.jsonl": "_part" somewhere after the fixed start.
      const std::string_view middle =
          std::string_view(low).substr(14, low.size() - 14 - std::string_view(".jsonl").size());
      if (middle.find("_part") != std::string_view::npos) out.push_back(std::move(entry));
    }
    return out;
  }
  const std::string stem = path.stem().string();
  // The last "_part" is the cut, so an earlier one inside an id stays in the prefix:
  // "a_partner_part1" gives "a_partner".
  const std::size_t at = stem.rfind("_part");
  const std::string prefix = at == std::string::npos ? stem : stem.substr(0, at);
  std::vector<fs::path> out = matching_entries(path.parent_path(), prefix + "_part", ".jsonl");
  // With no series found, the path itself is returned even if it does not exist; load_events then
  // records the failed open as an issue.
  if (out.empty()) out.push_back(path);
  return out;
}

// Failures have three outcomes: a file that can't be read is noted and skipped, a line that can't
// be used is noted with its number and skipped, and invalid UTF-8 ends the whole load with an
// exception.
LoadedEvents load_events(const std::vector<fs::path>& paths) {
  LoadedEvents loaded;
  std::vector<SortKey> keys;
  for (const fs::path& path : paths) {
    const std::string name = path.filename().string();
    posix_io::UniqueFd fd;
    std::string bytes;
    int err = posix_io::open_file(path, O_RDONLY, fd);
    // The limit is beyond any real file size, so the file is read whole.
    if (err == 0) err = posix_io::read_to_end(fd.get(), bytes, std::numeric_limits<std::size_t>::max() / 2);
    if (err != 0) {
      loaded.issues.push_back(name + ": " + errno_kind_name(err));
      continue;
    }
    fd.reset();
    if (!text::is_valid_utf8(bytes)) {
      throw UnicodeDecodeError("'utf-8' codec can't decode the bytes of " + name);
    }
    std::size_t number = 0;
    for (const std::string_view line : universal_lines(bytes)) {
      // Counted before parsing, so rejected lines keep their place and the numbers in the issues
      // match the file, starting at 1.
      ++number;
      pyjson::ParseResult parsed = pyjson::parse(line);
      if (!parsed.ok()) {
        loaded.issues.push_back(name + ":" + std::to_string(number) + ": JSONDecodeError");
        continue;
      }
      if (!valid_event(*parsed)) {
        loaded.issues.push_back(name + ":" + std::to_string(number) + ": ValueError");
        continue;
      }
      // Must come before the move below, which empties the parsed event. Both vectors grow
      // together, so position i in one belongs to position i in the other.
      keys.push_back({parsed->at("probe_session_id").get<std::string>(), wide_integer(parsed->at("monotonic_ns"))});
      loaded.events.push_back(std::move(*parsed));
    }
  }
  // Sorts positions instead of events, because the comparison needs keys[a] to stay matched with
  // event a. Times are compared only within one session, and the stable sort leaves equal times in
  // file and line order.
  std::vector<std::size_t> order(loaded.events.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].session != keys[b].session) return keys[a].session < keys[b].session;
    return keys[a].ns < keys[b].ns;
  });
  std::vector<Json> sorted;
  sorted.reserve(order.size());
  // `order` holds each position exactly once, so no event is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(loaded.events[i]));
  loaded.events = std::move(sorted);
  return loaded;
}

// A missing field counts as null, so two events that both lack it still match on it.
Generation generation(const Json& event) {
  return {field(event, "source_generation"), field(event, "identity_generation"), field(event, "profile_generation")};
}

// Rounds to microseconds: 1234567890 ns becomes 1.234568.
double seconds_from_ns(double nanoseconds) { return pyfloat::round_to(nanoseconds / 1000000000.0, 6); }

// Needs events in time order. With a marker at 100 s and a 5 s window, a value at 94 s can be the
// baseline, a CHANGE at 95 s is a transition with offset -5.0, one at 105 s still counts, and one
// at 106 s is ignored.
Json marker_window(const std::vector<Json>& events, const Json& marker, double seconds) {
  if (!is_text(field(marker, "event_type"), "MARKER")) throw std::invalid_argument("selected event is not a marker");
  // A NaN window is no window; an infinite one has no nanosecond count.
  const double clamped = seconds > 0.0 ? seconds : 0.0;
  if (std::isinf(clamped)) throw std::overflow_error("cannot convert float infinity to integer");
  const double scaled = std::trunc(clamped * 1000000000.0);
  // Casting a double too large for the integer type is undefined, so big windows are capped. 2^65
  // exceeds the distance between any two 64-bit instants, so the cap still covers all events. A
  // product that overflowed to infinity ends up here too.
  const Wide window = scaled >= 1.8e19 ? static_cast<Wide>(1) << 65 : static_cast<Wide>(scaled);
  static_cast<void>(required(marker, "monotonic_ns"));
  const Wide m = event_ns(marker);
  const Json& session = required(marker, "probe_session_id");
  const Generation marker_generation = generation(marker);

  std::map<std::string, std::vector<const Json*>> rows;
  std::set<std::string> observed;
  for (const Json& event : events) {
    const Json& type = field(event, "event_type");
    const bool heartbeat = is_text(type, "SOURCE_HEARTBEAT");
    const bool value = is_value_event(event);
    if (!heartbeat && !value) continue;
    // Values from another session or generation can serve neither as baseline nor as transition,
    // even if they lie inside the window.
    if (field(event, "probe_session_id") != session || generation(event) != marker_generation) continue;
    const Wide t = event_ns(event);
    // Heartbeats count only from the marker onward, both ends included; one just before the marker
    // does not prove observation after it.
    if (heartbeat && m <= t && t <= m + window) {
      const Json& ids = field(event, "observed_candidate_ids");
      if (ids.is_array()) {
        for (const Json& id : ids) observed.insert(pyjson::text_form(id, pyjson::TextRule::as_str));
      } else if (ids.is_string()) {
        // A plain string is taken as a sequence of one-character ids, so "ab" gives "a" and "b".
        // Going through UTF-32 keeps a multi-byte character whole.
        for (const std::u32string::value_type c : text::to_u32(ids.get<std::string>())) {
          observed.insert(text::from_u32(std::u32string(1, c)));
        }
      }
    }
    // There is no lower bound, since the baseline may be much older than the window.
    if (value && t <= m + window)
      rows[pyjson::text_form(field(event, "candidate_id"), pyjson::TextRule::as_str)].push_back(&event);
  }

  // A candidate seen only in heartbeats gets a record with no transitions; one seen only in value
  // events gets a record with observed_after_marker false.
  std::set<std::string> ids(observed);
  for (const auto& entry : rows) ids.insert(entry.first);
  Json candidates = Json::object();
  // Lets `list` be a reference in both cases, without copying the rows.
  static const std::vector<const Json*> kNoRows;
  for (const std::string& id : ids) {
    const auto found = rows.find(id);
    const std::vector<const Json*>& list = found == rows.end() ? kNoRows : found->second;
    const Json* baseline = nullptr;
    Json transitions = Json::array();
    for (const Json* row : list) {
      const Wide t = event_ns(*row);
      // Strictly before the window, and each later match replaces the one before, so the newest
      // such row remains. A row inside the window is never the baseline.
      if (t < m - window) baseline = row;
      const Wide distance = t >= m ? t - m : m - t;
      if (is_text(field(*row, "event_type"), "CHANGE") && distance <= window) {
        Json transition = Json::object();
        transition["event_type"] = field(*row, "event_type");
        transition["previous_value"] = field(*row, "previous_value");
        transition["raw_value"] = field(*row, "raw_value");
        transition["offset_sec"] = seconds_between(t, m);
        transitions.push_back(std::move(transition));
      }
    }
    Json record = Json::object();
    record["before_value"] = baseline != nullptr ? field(*baseline, "raw_value") : Json(nullptr);
    record["before_age_sec"] = baseline != nullptr ? Json(seconds_between(m, event_ns(*baseline))) : Json(nullptr);
    record["transitions"] = std::move(transitions);
    // The last row up to the window's end, which may lie before the marker: if nothing changed
    // since the baseline, this equals before_value.
    record["after_value"] = list.empty() ? Json(nullptr) : field(*list.back(), "raw_value");
    record["observed_after_marker"] = observed.count(id) > 0;
    candidates[id] = std::move(record);
  }

  Json result = Json::object();
  result["marker_type"] = field(marker, "marker_type");
  result["probe_session_id"] = session;
  result["marker_monotonic_ns"] = field(marker, "monotonic_ns");
  // The caller's number, not the clamped one: -1 is reported as -1 although the window used has
  // zero width.
  result["window_sec"] = seconds;
  result["candidates"] = std::move(candidates);
  return result;
}

// Gives one row for each pair of marker type and candidate, built from marker_window records. Its
// windows are 5 s wide whatever window the report was asked for, and the widest bound in kNear
// must not exceed that, or transitions would be missing from its count.
Json candidate_correlation(const std::vector<Json>& events) {
  static constexpr std::array<std::pair<const char*, double>, 3> kNear{
      {{"tight_0_5s", 0.5}, {"normal_2s", 2.0}, {"broad_5s", 5.0}}};
  std::vector<const Json*> markers;
  std::set<std::string> candidate_ids;
  for (const Json& event : events) {
    if (is_text(field(event, "event_type"), "MARKER")) markers.push_back(&event);
    if (is_value_event(event) && pyjson::truthy(field(event, "candidate_id"))) {
      candidate_ids.insert(pyjson::text_form(field(event, "candidate_id"), pyjson::TextRule::as_str));
    }
  }
  std::map<std::string, std::vector<std::size_t>> grouped;  // marker type -> marker positions
  // Stores positions instead of pointers because the same index finds both the marker and its
  // window.
  for (std::size_t i = 0; i < markers.size(); ++i)
    grouped[pyjson::text_form(field(*markers[i], "marker_type"), pyjson::TextRule::as_str)].push_back(i);
  // A marker's window is the same for every candidate: made once per call.
  std::vector<Json> windows;
  windows.reserve(markers.size());
  // Without candidates the windows stay empty, but then the inner loop below never runs and does
  // not index them.
  if (!candidate_ids.empty()) {
    for (const Json* marker : markers) windows.push_back(marker_window(events, *marker, 5.0));
  }

  Json rows = Json::array();
  for (const auto& [marker_type, positions] : grouped) {
    for (const std::string& candidate : candidate_ids) {
      std::int64_t before = 0, baseline = 0, stable = 0, missing = 0;
      std::array<std::int64_t, 3> near{0, 0, 0};
      std::vector<double> offsets;
      std::vector<double> endpoints;
      for (std::size_t position : positions) {
        const Json& window_candidates = windows[position].at("candidates");
        const auto found = window_candidates.find(candidate);
        if (found == window_candidates.end()) {
          ++missing;
          continue;
        }
        const Json& record = *found;
        // Counted before the missing test below, so one marker can add to both the baseline and
        // the missing count.
        if (!record.at("before_value").is_null()) ++baseline;
        const Json& transitions = record.at("transitions");
        const bool observed = record.at("observed_after_marker").get<bool>();
        bool any_before = false;
        for (const Json& t : transitions) any_before = any_before || t.at("offset_sec").get<double>() < 0.0;
        if (any_before) ++before;
        // No transition alone is not missing: a heartbeat after the marker shows the candidate was
        // watched and simply did not change.
        if (transitions.empty() && !observed) {
          ++missing;
          continue;
        }
        if (!transitions.empty()) {
          const Json* closest = &transitions.front();
          for (const Json& t : transitions) {
            // Strictly closer, so on a tie the earlier transition wins: -1.0 is kept over +1.0.
            if (std::fabs(t.at("offset_sec").get<double>()) < std::fabs(closest->at("offset_sec").get<double>())) {
              closest = &t;
            }
          }
          offsets.push_back(closest->at("offset_sec").get<double>());
        }
        for (std::size_t w = 0; w < kNear.size(); ++w) {
          for (const Json& t : transitions) {
            // The counts are cumulative, and the break limits each marker to one per bound: an
            // offset of 1.5 adds to normal_2s and broad_5s but not to tight_0_5s.
            if (std::fabs(t.at("offset_sec").get<double>()) <= kNear[w].second) {
              ++near[w];
              break;
            }
          }
        }
        std::vector<const Json*> later;
        for (const Json& t : transitions) {
          if (t.at("offset_sec").get<double>() >= 0.0) later.push_back(&t);
        }
        if (!later.empty()) {
          // The endpoint is the value after the last transition at or after the marker. to_float
          // throws if that value is not numeric, which ends the analysis.
          endpoints.push_back(to_float(later.back()->at("raw_value")));
          if (later.size() == 1 && observed) ++stable;
        }
      }
      std::int64_t contradictions = 0;
      if (!endpoints.empty()) {
        std::size_t best = 0;
        // Starts below zero so that a NaN endpoint, which equals nothing and counts 0, can still
        // be chosen. On equal counts the first endpoint wins; for 1, 1, 2 the common value is 1
        // and one endpoint differs.
        std::int64_t best_count = -1;
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
          const auto count = std::count(endpoints.begin(), endpoints.end(), endpoints[i]);
          if (count > best_count) {
            best_count = count;
            best = i;
          }
        }
        const double common = endpoints[best];
        for (double value : endpoints) contradictions += value != common ? 1 : 0;
      }
      Json near_counts = Json::object();
      for (std::size_t w = 0; w < kNear.size(); ++w) near_counts[kNear[w].first] = near[w];
      Json median = nullptr;
      Json range = nullptr;
      if (!offsets.empty()) {
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double middle = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
        median = pyfloat::round_to(middle, 6);
        range = Json::array({sorted.front(), sorted.back()});
      }
      const auto marker_count = static_cast<std::int64_t>(positions.size());
      // near[1] is the 2 s bound. Consistent means that each marker had a transition that close
      // and all endpoints agree, so closest offsets of 0.4, 1.9 and 2.1 give 2 of 3 and a mixed
      // result.
      const char* descriptive = marker_count < 2 || offsets.empty() ? "INSUFFICIENT_EVENTS"
                                : near[1] == marker_count && contradictions == 0 ? "CONSISTENT_OBSERVATION"
                                                                                  : "MIXED_OBSERVATION";
      Json row = Json::object();
      row["candidate_id"] = candidate;
      row["marker_type"] = marker_type;
      row["markers"] = marker_count;
      row["transition_before_count"] = before;
      row["baseline_available_count"] = baseline;
      row["transition_near_count"] = std::move(near_counts);
      row["stable_after_count"] = stable;
      row["different_after_endpoint_count"] = contradictions;
      row["missing_observations"] = missing;
      row["median_transition_offset_sec"] = std::move(median);
      row["transition_offset_range_sec"] = std::move(range);
      row["descriptive_class"] = descriptive;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Splits values by session, candidate and generation, so a ramp never runs across a change of
// generation. Groups sort by their text form, which puts generation 10 before 2.
Json fractional_profile(const std::vector<Json>& events) {
  struct Stream {
    const Json* first = nullptr;
    std::string session;
    std::string candidate;
    std::vector<std::pair<Wide, double>> values;  // (monotonic_ns, raw value) in event order
  };
  std::map<std::string, Stream> groups;  // ordered by the key's text form
  for (const Json& event : events) {
    if (!is_value_event(event)) continue;
    const Json& raw = field(event, "raw_value");
    // Numeric text such as "1.5" is left out here, although to_float would accept it.
    if (!raw.is_number() && !raw.is_boolean()) continue;
    const std::string session = pyjson::text_form(field(event, "probe_session_id"), pyjson::TextRule::as_str);
    const std::string candidate = pyjson::text_form(field(event, "candidate_id"), pyjson::TextRule::as_str);
    const Generation gen = generation(event);
    const std::string key = "(" + pyfloat::py_repr(Json(session)) + ", " + pyfloat::py_repr(Json(candidate)) + ", (" +
                            pyfloat::py_repr(gen[0]) + ", " + pyfloat::py_repr(gen[1]) + ", " +
                            pyfloat::py_repr(gen[2]) + "))";
    Stream& stream = groups[key];
    if (stream.first == nullptr) {
      stream.first = &event;
      stream.session = session;
      stream.candidate = candidate;
    }
    stream.values.emplace_back(event_ns(event), to_float(raw));
  }

  Json out = Json::array();
  for (const auto& [key, stream] : groups) {
    std::vector<double> numeric;
    std::int64_t fractional = 0;
    for (const auto& [ns, value] : stream.values) {
      // Infinities and NaN stay out of the statistics, and a group with nothing else gives no
      // record.
      if (!std::isfinite(value)) continue;
      numeric.push_back(value);
      if (!is_whole(value)) ++fractional;
    }
    if (numeric.empty()) continue;
    std::vector<double> distinct;
    for (double value : numeric) {
      if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) distinct.push_back(value);
    }
    std::sort(distinct.begin(), distinct.end());

    Json ramps = Json::array();
    // `run` must not be empty, since its first sample gives the start time. Only the first 32
    // ramps are kept.
    auto close_run = [&](const std::vector<std::pair<Wide, double>>& run, Wide end_ns, const Json& endpoint) {
      if (ramps.size() >= 32) return;
      Json ramp = Json::object();
      ramp["intermediate_count"] = static_cast<std::int64_t>(run.size());
      ramp["duration_sec"] = seconds_between(end_ns, run.front().first);
      ramp["endpoint"] = endpoint;
      ramps.push_back(std::move(ramp));
    };
    std::vector<std::pair<Wide, double>> current;
    for (const auto& sample : stream.values) {
      if (!is_whole(sample.second)) {
        // Two fractional samples more than 2 s apart belong to separate ramps, and the earlier
        // ramp closes without an endpoint. A gap of exactly 2 s continues the run, and the gap
        // before a whole value is not tested.
        if (!current.empty() && sample.first - current.back().first > 2000000000) {
          close_run(current, current.back().first, Json(nullptr));
          current.clear();
        }
        current.push_back(sample);
      } else if (!current.empty()) {
        // A whole value ends the ramp and becomes its endpoint. For 0 at 1 s, 0.25 at 2 s, 0.5 at
        // 3 s and 1 at 4 s, the ramp has 2 intermediates, lasts 2 s and ends at 1.
        close_run(current, sample.first, Json(sample.second));
        current.clear();
      }
    }
    if (!current.empty()) close_run(current, current.back().first, Json(nullptr));

    const Generation gen = generation(*stream.first);
    Json examples = Json::array();
    // Shows the 16 smallest values, while unique_count covers them all.
    for (std::size_t i = 0; i < distinct.size() && i < 16; ++i) examples.push_back(distinct[i]);
    Json record = Json::object();
    record["probe_session_id"] = stream.session;
    record["candidate_id"] = stream.candidate;
    record["generation"] = Json::array({gen[0], gen[1], gen[2]});
    record["min"] = *std::min_element(numeric.begin(), numeric.end());
    record["max"] = *std::max_element(numeric.begin(), numeric.end());
    record["unique_count"] = static_cast<std::int64_t>(distinct.size());
    record["bounded_unique_examples"] = std::move(examples);
    record["integer_event_count"] = static_cast<std::int64_t>(numeric.size()) - fractional;
    record["fractional_event_count"] = fractional;
    record["ramps"] = std::move(ramps);
    record["interpretation"] = "RAW_DIAGNOSTIC_ONLY";
    out.push_back(std::move(record));
  }
  return out;
}

// The marker type and window shape only marker_windows; the correlation and the fractional profile
// cover all loaded events regardless. An empty marker type means no filter.
Json analysis_report(const LoadedEvents& loaded, const std::string& marker_type, double window_sec) {
  Json report = Json::object();
  report["schema"] = REPORT_SCHEMA;
  report["authority"] = REPORT_AUTHORITY;
  report["events"] = static_cast<std::int64_t>(loaded.events.size());
  Json issues = Json::array();
  for (const std::string& issue : loaded.issues) issues.push_back(issue);
  report["issues"] = std::move(issues);
  Json windows = Json::array();
  for (const Json& event : loaded.events) {
    if (!is_text(field(event, "event_type"), "MARKER")) continue;
    if (!marker_type.empty() && !is_text(field(event, "marker_type"), marker_type)) continue;
    windows.push_back(marker_window(loaded.events, event, window_sec));
  }
  report["marker_windows"] = std::move(windows);
  report["candidate_correlation"] = candidate_correlation(loaded.events);
  report["fractional_profile"] = fractional_profile(loaded.events);
  return report;
}

// The qualifier matters: an unqualified call would find this function again and recurse without
// end.
std::string error_kind(const std::exception& error) { return tools::error_kind(error); }

int main(const std::vector<std::string>& args, const std::string& prog, std::FILE* out, std::FILE* err) {
  cli::Parser parser;
  parser.description = "Describe local NAV/FMA probe evidence without assigning mode authority";
  parser.options = {{"--marker", true, "Limit windows to one marker type", "", cli::ValueType::kText},
                    {"--window", true, "", "", cli::ValueType::kFloat}};
  parser.positionals = {{"artifact", "", cli::ValueType::kText}};
  const cli::Outcome parsed = cli::parse(parser, args, prog);
  // No values means the parser has already settled the exit, so no artifact is touched.
  if (!parsed.values) return write_exit(parsed.exit, out, err);
  // Loading and analysis both run inside the callback, so whatever they throw passes through
  // run_printing_json.
  return run_printing_json(out, err, [&] {
    const LoadedEvents loaded = load_events(artifact_parts(parsed.values->positional("artifact")));
    return analysis_report(loaded, parsed.values->value("--marker").value_or(""),
                           parsed.values->number("--window").value_or(5.0));
  });
}

}  // namespace flyvane_v2::tools::nav_fma_probe_analysis
